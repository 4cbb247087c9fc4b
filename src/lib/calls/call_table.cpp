#include "calls/call_table.h"

#include <array>

#include "calls/json_tree.h"

namespace corvane::calls {
namespace {

constexpr bool kPool = true;
constexpr bool kInline = false;
constexpr bool kPermitted = true;
constexpr bool kRefused = false;

constexpr std::array kTable = {
#define CORVANE_COMMAND_ROW(id, name, pool, permitted) CallEntry{CallId::id, name, Runner::Command, pool, permitted},
#define CORVANE_OPERATION_ROW(id, name, pool, permitted) CallEntry{CallId::id, name, Runner::Shell, pool, permitted},
    CORVANE_COMMANDS(CORVANE_COMMAND_ROW) CORVANE_OPERATIONS(CORVANE_OPERATION_ROW)
#undef CORVANE_COMMAND_ROW
#undef CORVANE_OPERATION_ROW
};

// Every row sits at its id's index, so an id finds its entry at once.
constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order());
static_assert(kTable.size() == kCommandCount + kOperationCount);

}  // namespace

std::span<const CallEntry> call_table() { return kTable; }

const CallEntry* find_call(std::string_view name) {
  for (const CallEntry& e : kTable) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

const CallEntry& entry_of(CallId id) { return kTable[static_cast<std::size_t>(id)]; }

std::string_view kind_word(Runner runner) { return runner == Runner::Command ? "command" : "operation"; }

Result<JsonNode> read_args(const CallEntry& entry, ArgsText args_json, StreamedItems* streamed) {
  auto parsed = parse_json_tree(args_json.view(), streamed ? &streamed->sink() : nullptr);
  // The tree holds everything now; the text goes before the decoded values grow.
  args_json.clear();
  if (!parsed) {
    return fail(ErrorKind::bad_arguments, "invalid args for " + std::string(kind_word(entry.runner)) + " `" +
                                              std::string(entry.name) + "`: " + parsed.error().text);
  }
  return parsed;
}

}  // namespace corvane::calls
