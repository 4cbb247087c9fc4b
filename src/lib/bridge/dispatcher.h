// The command dispatcher: the four native commands by name, their arguments
// decoded by key, each call answered exactly once with JSON or an error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <atomic>

#include "runtime/blocking_pool.h"
#include "settings/settings.h"
#include "upload/upload_image.h"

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
  // Everything in `context` must outlive the dispatcher, and the dispatcher
  // every call in flight; Engine keeps that order.
  explicit Dispatcher(const upload::UploadContext& context) : context_(context) {}

  // True for the four command names, matched exactly.
  static bool is_command(std::string_view name);

  // `args_json` is the call's arguments object as JSON text. `done` is called
  // exactly once, possibly on another thread; dispatch itself never blocks on
  // files or the network. An unknown name is answered at once, on this thread;
  // every command is decoded and run on the pool.
  void dispatch(std::string_view name, std::string_view args_json, ReplyFn done);

  // Every later call is refused at once, by name.
  void stop_accepting() { accepting_ = false; }

  const Settings& settings() const { return context_.settings; }

 private:
  void run(const std::string& name, const std::string& args_json, const std::shared_ptr<ReplyOnce>& reply);

  upload::UploadContext context_;
  std::atomic<bool> accepting_{true};
};

}  // namespace corvane::bridge
