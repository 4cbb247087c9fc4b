// The bridge between the page and native code: the web view's script message handler with the
// page's pending calls, the context their answers are built in, the routing of each call by the
// call table, and the events relayed to the page's corvane.listen. Lives on the UI thread; only
// the event relay is posted to from other threads.
#pragma once

#include <webkit/webkit.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "calls/reply.h"
#include "shell/gobject_ptr.h"

namespace corvane::shell {

struct ShellState;
struct PostedEvents;

// Native events on their way to the page: callable from any thread, before, during and after the
// window. Events made while the main loop is busy reach the page as one call, in order; an answer
// posted in between closes the batch, so an upload's last report still comes before its answer.
class EventRelay : public std::enable_shared_from_this<EventRelay> {
 public:
  void post(std::string_view event, const std::string& payload);
  // Called before an answer is queued: events made from now on go in a batch queued after it.
  void answer_posted() { answers_posted_.fetch_add(1); }
  // Where the events go; set and cleared on the UI thread. Without a shell they are dropped.
  void attach(std::weak_ptr<ShellState> state) { state_ = std::move(state); }
  void detach() { state_.reset(); }

 private:
  static gboolean send_cb(gpointer data);
  static void dropped_cb(gpointer data);
  void close_batch(PostedEvents* batch);

  std::weak_ptr<ShellState> state_;  // read on the UI thread only
  std::mutex mutex_;
  PostedEvents* open_ = nullptr;  // the batch still waiting for the main loop
  std::atomic<std::uint64_t> answers_posted_{0};
};

class Bridge {
 public:
  explicit Bridge(ShellState& state) : state_(state) {}
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Answers the page's script messages on `manager` from now on; its answers are built in a
  // JavaScript context of our own.
  void listen(WebKitUserContentManager* manager, const std::string& handler_name);
  void set_relay(std::shared_ptr<EventRelay> relay) { relay_ = std::move(relay); }

  // A call that arrived by the asset scheme: its answer goes to `ticket`.
  std::uint64_t add_ticket_call(std::string ticket);
  // A page call's text, as the page sent it, in a buffer of g_malloc: its name is read and it goes
  // where the call table sends it; the answer comes to `call`, already registered.
  void run_page_message(std::uint64_t call, char* text, std::size_t size);

  // Settles a pending page call; a second answer for the same call is dropped.
  void answer(std::uint64_t call, calls::Reply reply);
  // Delivers an event to the page's corvane.listen handlers.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_text(const std::string& event, const std::string& payload_json);
  // Delivers several events in one page call, in order; `events_json` is `[[event, payload], ...]`.
  void emit_all(const std::string& events_json);

 private:
  // A page call waiting for its answer: a script message's reply, or, for a call too large for a
  // script message, the ticket its answer will be fetched by.
  struct PendingCall {
    WebKitScriptMessageReply* reply = nullptr;  // one reference, released when answered
    std::string ticket;
  };

  static gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle_message(std::uint64_t call, JSCValue* value, WebKitScriptMessageReply* reply, bool& registered);

  ShellState& state_;
  GObjectPtr<WebKitUserContentManager> manager_;
  std::string handler_name_;
  SignalConnection message_;
  // Where answers to script messages are built. Never the context a message came with: WebKit
  // drops that one once idle, and the VM of a context released late by us crashed on its way out.
  GObjectPtr<JSCContext> reply_context_;
  std::map<std::uint64_t, PendingCall> pending_;
  std::uint64_t next_call_ = 1;
  std::shared_ptr<EventRelay> relay_;
};

}  // namespace corvane::shell
