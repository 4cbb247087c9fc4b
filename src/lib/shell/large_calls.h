// Page calls and answers too large for a script message, carried through the asset scheme: the
// texts still arriving in pieces and the answers kept for the page to fetch, each by ticket, and
// the timers that drop what the page never finishes or fetches. UI thread only.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "calls/reply.h"
#include "shell/gobject_ptr.h"

namespace corvane::shell {

struct ShellState;

// The asset scheme's paths for large calls: the first piece of a call's text, the next pieces
// (followed by the call's ticket), and an answer (followed by its ticket); asking for the answer
// of a posted text says the text is whole.
inline constexpr std::string_view kLargeCallPath = "/.call";
inline constexpr std::string_view kCallPiecePath = "/.call/";
inline constexpr std::string_view kKeptAnswerPath = "/.answer/";
// Answers longer than this go to the page by ticket, not inside the script message's reply.
inline constexpr std::size_t kLargeAnswerBytes = 1 << 20;

class LargeCalls {
 public:
  explicit LargeCalls(ShellState& state) : state_(state) {}
  LargeCalls(const LargeCalls&) = delete;
  LargeCalls& operator=(const LargeCalls&) = delete;

  // How long a kept answer waits to be fetched, and a large call for its next piece.
  void set_forget_after(guint ms) { forget_after_ms_ = ms; }
  // Serves the paths above for the window's own view.
  void serve(WebKitURISchemeRequest* request, std::string_view path);
  // Keeps an answer for the page to fetch once; returns its ticket.
  std::string keep_answer(calls::Reply reply);
  // Gives the answer to the request waiting for it, or keeps it for the request to come.
  void deliver(const std::string& ticket, calls::Reply reply);

 private:
  // A large call's text as its pieces arrive: `size` bytes so far, in a buffer of g_malloc.
  struct PostedBuffer {
    GCharPtr bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  // A large call still arriving. A piece being read holds the buffer too, so dropping the call
  // never frees what a pending read writes into.
  struct PostedText {
    std::shared_ptr<PostedBuffer> buffer = std::make_shared<PostedBuffer>();
    bool reading = false;         // a piece is being read
    std::int64_t last_piece = 0;  // monotonic µs of the last piece's progress
    MainLoopSource idle_check;    // drops the text once no piece has come for a while
  };
  // An answer fetched by ticket: the answer waiting for the page's request, or the request
  // waiting for the answer.
  struct KeptAnswer {
    std::optional<calls::Reply> reply;
    GObjectPtr<WebKitURISchemeRequest> waiting;
    MainLoopSource expiry;  // drops an answer the page never fetches
  };
  struct PieceRead;

  static void piece_read_cb(GObject* source, GAsyncResult* result, gpointer data);
  void read_piece(std::unique_ptr<PieceRead> read);
  void take_piece(WebKitURISchemeRequest* request, std::string ticket);
  void run_posted(WebKitURISchemeRequest* request, const std::string& ticket);
  void fetch_answer(WebKitURISchemeRequest* request, std::string_view ticket);
  void forget_text_when_idle(const std::string& ticket, guint delay_ms);

  ShellState& state_;
  guint forget_after_ms_ = 60'000;
  // Large calls whose text is still arriving in pieces, by ticket.
  std::map<std::string, PostedText, std::less<>> posted_texts_;
  // Answers the page fetches once through the asset scheme, by ticket.
  std::map<std::string, KeptAnswer, std::less<>> kept_answers_;
};

}  // namespace corvane::shell
