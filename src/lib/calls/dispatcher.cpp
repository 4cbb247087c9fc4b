#include "calls/dispatcher.h"

#include <array>
#include <exception>

#include "calls/command.h"
#include "calls/reply_once.h"

namespace corvane::calls {
namespace {

using Run = void (*)(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply);

// Indexed by the command's id: the list's rows in its order.
constexpr std::array<Run, kCommandCount> kRunners = {
#define CORVANE_COMMAND_RUNNER(id, ...) &run_command<CallId::id>,
    CORVANE_COMMANDS(CORVANE_COMMAND_RUNNER)
#undef CORVANE_COMMAND_RUNNER
};

}  // namespace

void Dispatcher::dispatch(std::string_view name, ArgsText args_json, ReplyFn done) {
  std::shared_ptr<ReplyOnce> reply;
  try {
    reply = std::make_shared<ReplyOnce>(std::string(name), std::move(done));
    const CallEntry* entry = find_call(name);
    if (!entry || entry->runner != Runner::Command) {
      reply->fail(make_error(ErrorKind::unknown_call, "command " + std::string(name) + " not found"));
      return;
    }
    if (!accepting_) {
      reply->fail(make_error(ErrorKind::shutting_down,
                             "command " + std::string(name) + " refused: the application is shutting down"));
      return;
    }
    if (!entry->on_pool) return run(*entry, std::move(args_json), reply);
    context_.pool.submit(
        [this, entry, args = std::move(args_json), reply]() mutable { run(*entry, std::move(args), reply); });
  } catch (...) {
    // Only allocation can fail here; whoever holds `done` now answers it.
    try {
      const std::string text = "command " + std::string(name) + " could not start";
      if (reply) {
        reply->fail(text);
      } else if (done) {
        done(Reply::failure(text));
      }
    } catch (...) {
    }
  }
}

void Dispatcher::run(const CallEntry& entry, ArgsText args_json, const std::shared_ptr<ReplyOnce>& reply) {
  const std::string name(entry.name);
  try {
    Result<CallArgs> decoded = decode_command(entry, std::move(args_json));
    if (!decoded) return void(reply->fail(decoded.error()));
    kRunners[command_index(entry.id)](*decoded, CommandEnv{context_, events_, history_}, reply);
  } catch (const std::exception& e) {
    reply->fail("command " + name + " failed: " + e.what());
  } catch (...) {
    reply->fail("command " + name + " failed");
  }
}

}  // namespace corvane::calls
