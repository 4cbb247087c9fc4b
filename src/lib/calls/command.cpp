/*
 * Routes a call to its command's argument reader through a table of decode_command instantiations,
 * and turns a status, a count or a disabled history into the call's single reply.
 */
#include "calls/command.h"

#include <array>
#include <nlohmann/json.hpp>

namespace corvane::calls {
namespace {

using Decode = Result<CallArgs> (*)(const CallEntry&, ArgsText);

// Slots follow the row order of CORVANE_COMMANDS, so command_index must count the rows in that
// same order.
constexpr std::array<Decode, kCommandCount> kDecoders = {
#define CORVANE_COMMAND_DECODER(id, ...) &decode_command<CallId::id>,
    CORVANE_COMMANDS(CORVANE_COMMAND_DECODER)
#undef CORVANE_COMMAND_DECODER
};

}  // namespace

Result<CallArgs> decode_command(const CallEntry& entry, ArgsText args_json) {
  return kDecoders[command_index(entry.id)](entry, std::move(args_json));
}

std::string json_text(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer_null_or_error(ReplyOnce& reply, const Status& status) {
  if (status) {
    reply.ok("null");
  } else {
    reply.fail(status.error());
  }
}

// On null the reply is already spent, so the caller must return without answering again.
history::Store* history_or_fail(const CommandEnv& env, ReplyOnce& reply) {
  if (!env.history) reply.fail("the history is turned off");
  return env.history;
}

void answer_count(ReplyOnce& reply, const Result<std::uint64_t>& count) {
  if (!count) return void(reply.fail(count.error()));
  reply.ok(std::to_string(*count));
}

}  // namespace corvane::calls
