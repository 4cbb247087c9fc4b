/*
 * Sends a call entry to its operation through a constant table holding one decode and run pair for
 * each row of CORVANE_OPERATIONS. Both functions index it by the entry's id, so decoding and
 * running reach the same row.
 */
#include "shell/operation.h"

#include <array>

namespace corvane::shell {
namespace {

using calls::CallId;

struct OperationFns {
  Result<calls::CallArgs> (*decode)(const calls::CallEntry&, calls::ArgsText);
  void (*run)(ShellState&, calls::CallArgs&, Respond);
};

// Indexed by the operation's place in the list.
constexpr std::array<OperationFns, calls::kOperationCount> kOperations = {{
#define CORVANE_OPERATION_FNS(id, ...) {&decode_operation<CallId::id>, &run_operation<CallId::id>},
    CORVANE_OPERATIONS(CORVANE_OPERATION_FNS)
#undef CORVANE_OPERATION_FNS
}};

}  // namespace

Result<calls::CallArgs> decode_operation(const calls::CallEntry& entry, calls::ArgsText args_json) {
  return kOperations[calls::operation_index(entry.id)].decode(entry, std::move(args_json));
}

// `args` must come from decoding the same entry, because the operation reads them back as its own
// type.
void run_operation(const calls::CallEntry& entry, ShellState& state, calls::CallArgs& args, Respond respond) {
  kOperations[calls::operation_index(entry.id)].run(state, args, std::move(respond));
}

}  // namespace corvane::shell
