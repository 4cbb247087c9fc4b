// The command dispatcher: the native commands of the call table, their
// arguments read once, each call answered exactly once with JSON or an error text.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "calls/call_message.h"
#include "calls/events.h"
#include "calls/reply.h"
#include "history/store.h"
#include "upload/upload_image.h"

namespace corvane::calls {

class ReplyOnce;
struct CallEntry;

class Dispatcher {
 public:
  // Everything in `context` must outlive the dispatcher, and the dispatcher
  // every call in flight; Engine keeps that order.
  // `events` hears each upload's progress; it may be empty. `history` records
  // each successful upload and answers the history commands; null: no history.
  explicit Dispatcher(const upload::UploadContext& context, EventFn events = {}, history::Store* history = nullptr)
      : context_(context), events_(std::move(events)), history_(history) {}

  // `args_json` is the call's arguments object as the caller sent it. `done`
  // is called exactly once, possibly on another thread; dispatch itself never
  // blocks on files or the network. A name that is no command is answered at
  // once, on this thread. Commands the table runs on the pool are read and run
  // there; the others are read here and start their own work.
  void dispatch(std::string_view name, ArgsText args_json, ReplyFn done);

  // Every later call is refused at once, by name.
  void stop_accepting() { accepting_ = false; }

  const Settings& settings() const { return context_.settings; }

 private:
  void run(const CallEntry& entry, ArgsText args_json, const std::shared_ptr<ReplyOnce>& reply);

  upload::UploadContext context_;
  EventFn events_;
  history::Store* history_;
  std::atomic<bool> accepting_{true};
};

}  // namespace corvane::calls
