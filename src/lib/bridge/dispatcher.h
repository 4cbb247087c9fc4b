// The command dispatcher: the four native commands by name, their arguments
// decoded by key, each call answered exactly once with JSON or an error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/blocking_pool.h"
#include "settings/settings.h"

namespace corvane::bridge {

struct Reply {
  bool ok = false;
  std::string json;   // the answer as JSON text, when ok
  std::string error;  // the error text, when not ok
};

using ReplyFn = std::function<void(Reply)>;

class ReplyOnce;

class Dispatcher {
 public:
  // `pool` must outlive the dispatcher, and the dispatcher every call in flight.
  Dispatcher(Settings settings, runtime::BlockingPool& pool);

  // True for the four command names, matched exactly.
  static bool is_command(std::string_view name);

  // `args_json` is the call's arguments object as JSON text. `done` is called
  // exactly once, possibly on another thread; dispatch itself never blocks on
  // files or the network. An unknown name is answered at once, on this thread;
  // every command is decoded and run on the pool.
  void dispatch(std::string_view name, std::string_view args_json, ReplyFn done);

  const Settings& settings() const { return settings_; }

 private:
  void run(const std::string& name, const std::string& args_json, const std::shared_ptr<ReplyOnce>& reply);

  Settings settings_;
  runtime::BlockingPool& pool_;
};

}  // namespace corvane::bridge
