// Page calls and answers too large for a script message. WebKit holds a script message's text
// several times in this process (its IPC buffer, a JavaScript string, the serialised reply), so
// the bridge script posts a large call's text to the asset scheme in pieces, and fetches a large
// answer from it by ticket. Only the window's own view may use either.
//
//   POST /.call            the first piece of a call's text                       -> 200 ticket
//   POST /.call/TICKET     each next piece, in order                              -> 200 ticket
//   GET  /.answer/TICKET   the text is whole: runs the call, waits for its answer -> 200 JSON | 422 error
//
// A posted piece is freed by WebKit's allocator some time after its request is finished, so pieces
// keep what is held twice small. The page encodes each piece as it posts it, so its frames go on
// between pieces.
#include "shell/large_calls.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "shell/c_callback.h"
#include "shell/shell_state.h"
#include "text/utf8.h"

namespace corvane::shell {

namespace {

constexpr gsize kReadChunk = 1 << 20;
// Far more than any call the page makes.
constexpr std::size_t kLargestText = std::size_t{1} << 31;
constexpr std::size_t kFirstCapacity = 4 << 20;

std::string new_ticket() {
  GCharPtr uuid(g_uuid_string_random());
  return uuid.get();
}

void refuse(WebKitURISchemeRequest* request, unsigned status, std::string text) {
  finish_request(request, status, "text/plain; charset=utf-8", std::move(text));
}

void finish_with(WebKitURISchemeRequest* request, calls::Reply reply) {
  if (reply.ok)
    finish_request(request, 200, "application/json", reply.json.empty() ? std::string("null") : std::move(reply.json));
  else
    refuse(request, 422, text::repair_utf8(reply.error));
}

}  // namespace

// One posted piece being read into its call's text.
struct LargeCalls::PieceRead {
  std::weak_ptr<ShellState> state;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  std::string ticket;
  std::shared_ptr<PostedBuffer> buffer;  // what the pending read writes into, kept alive by it
};

// Drops a call's text once no piece of it has come for a while: a page that reloaded never finishes it.
// The timer is the text's own, so it goes with the text.
void LargeCalls::forget_text_when_idle(const std::string& ticket, guint delay_ms) {
  auto it = posted_texts_.find(ticket);
  if (it == posted_texts_.end()) return;
  it->second.idle_check = MainLoopSource::once_after(delay_ms, [this, ticket] {
    guard_callback([&] {
      auto it = posted_texts_.find(ticket);
      if (it == posted_texts_.end()) return;
      const std::int64_t limit_us = std::int64_t{forget_after_ms_} * 1000;
      const std::int64_t idle_us = g_get_monotonic_time() - it->second.last_piece;
      if (idle_us >= limit_us) {
        posted_texts_.erase(it);
      } else {
        const auto left_ms = static_cast<guint>((limit_us - idle_us + 999) / 1000);
        forget_text_when_idle(ticket, left_ms);
      }
    });
  });
}

void LargeCalls::piece_read_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PieceRead> read(static_cast<PieceRead*>(data));
  GError* raw_error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
  GErrorPtr error(raw_error);
  guard_callback(
      [&] {
        auto state = read->state.lock();
        if (!state) return refuse(read->request.get(), 422, "the window has closed");
        LargeCalls& calls = state->large_calls;
        auto it = calls.posted_texts_.find(read->ticket);
        if (it == calls.posted_texts_.end()) return refuse(read->request.get(), 404, "no such call");
        PostedText& text = it->second;
        text.last_piece = g_get_monotonic_time();
        if (n < 0) {
          calls.posted_texts_.erase(it);
          return refuse(read->request.get(), 422, std::string("the call's text could not be read: ") + error->message);
        }
        if (n == 0) {
          text.reading = false;
          return finish_request(read->request.get(), 200, "text/plain; charset=utf-8", read->ticket);
        }
        read->buffer->size += static_cast<std::size_t>(n);
        calls.read_piece(std::move(read));
      },
      [&](const std::string& reason) {
        if (read && read->request) refuse(read->request.get(), 422, "the call failed: " + reason);
      });
}

void LargeCalls::read_piece(std::unique_ptr<PieceRead> read) {
  PostedBuffer& text = *read->buffer;
  if (text.capacity - text.size < kReadChunk) {
    if (text.capacity >= kLargestText) {
      posted_texts_.erase(read->ticket);
      return refuse(read->request.get(), 422, "the call is too large");
    }
    // Doubling a large block moves its pages (mremap), so growing never holds the text twice.
    text.capacity = std::max(kFirstCapacity, text.capacity * 2);
    text.bytes.reset(static_cast<char*>(g_realloc(text.bytes.release(), text.capacity + 1)));
  }
  GInputStream* stream = read->stream.get();
  g_input_stream_read_async(stream, text.bytes.get() + text.size, kReadChunk, G_PRIORITY_DEFAULT,
                            state_.cancellable.get(), piece_read_cb, read.release());
}

void LargeCalls::take_piece(WebKitURISchemeRequest* request, std::string ticket) {
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0)
    return refuse(request, 405, "a call is posted");
  GObjectPtr<GInputStream> body = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return refuse(request, 422, "malformed bridge message");
  if (ticket.empty()) {
    ticket = new_ticket();
    posted_texts_[ticket];
    forget_text_when_idle(ticket, forget_after_ms_);
  }
  auto it = posted_texts_.find(ticket);
  if (it == posted_texts_.end()) return refuse(request, 404, "no such call");
  if (it->second.reading) return refuse(request, 409, "pieces of a call are posted one at a time");
  it->second.reading = true;
  it->second.last_piece = g_get_monotonic_time();
  auto read = std::make_unique<PieceRead>();
  read->buffer = it->second.buffer;
  read->state = state_.weak_from_this();
  read->request = retain(request);
  read->stream = std::move(body);
  read->ticket = std::move(ticket);
  read_piece(std::move(read));
}

// The page asks for the answer of a posted text: the text is whole, and its call runs now.
void LargeCalls::run_posted(WebKitURISchemeRequest* request, const std::string& ticket) {
  auto it = posted_texts_.find(ticket);
  if (it->second.reading) return refuse(request, 409, "the call's text is still arriving");
  // No piece is being read, so nothing else holds the buffer.
  std::shared_ptr<PostedBuffer> text = std::move(it->second.buffer);
  posted_texts_.erase(it);
  const std::uint64_t call = state_.bridge.add_ticket_call(ticket);
  kept_answers_[ticket].waiting = retain(request);
  char* whole = text->bytes ? text->bytes.release() : static_cast<char*>(g_malloc(1));
  whole[text->size] = '\0';
  state_.bridge.run_page_message(call, whole, text->size);
}

void LargeCalls::fetch_answer(WebKitURISchemeRequest* request, std::string_view ticket) {
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "GET") != 0)
    return refuse(request, 405, "an answer is fetched");
  if (auto posted = posted_texts_.find(ticket); posted != posted_texts_.end()) {
    const std::string key = posted->first;  // the entry goes before the call runs
    return run_posted(request, key);
  }
  auto it = kept_answers_.find(ticket);
  if (it == kept_answers_.end()) return refuse(request, 404, "no such answer");
  KeptAnswer& kept = it->second;
  if (kept.waiting) return refuse(request, 409, "this answer is already asked for");
  if (!kept.reply) {
    kept.waiting = retain(request);
    return;
  }
  calls::Reply reply = std::move(*kept.reply);
  kept_answers_.erase(it);
  finish_with(request, std::move(reply));
}

void LargeCalls::serve(WebKitURISchemeRequest* request, std::string_view path) {
  // The same page that holds the script message handler, and no other view of this context.
  if (!state_.view || webkit_uri_scheme_request_get_web_view(request) != state_.view)
    return refuse(request, 403, "not the window's page");
  if (path == kLargeCallPath) return take_piece(request, {});
  if (path.starts_with(kCallPiecePath)) {
    path.remove_prefix(kCallPiecePath.size());
    if (path.empty()) return refuse(request, 404, "no such call");
    return take_piece(request, std::string(path));
  }
  path.remove_prefix(kKeptAnswerPath.size());
  fetch_answer(request, path);
}

std::string LargeCalls::keep_answer(calls::Reply reply) {
  std::string ticket = new_ticket();
  kept_answers_[ticket];
  deliver(ticket, std::move(reply));
  return ticket;
}

void LargeCalls::deliver(const std::string& ticket, calls::Reply reply) {
  auto it = kept_answers_.find(ticket);
  if (it == kept_answers_.end()) return;
  if (GObjectPtr<WebKitURISchemeRequest> waiting = std::move(it->second.waiting)) {
    kept_answers_.erase(it);
    return finish_with(waiting.get(), std::move(reply));
  }
  it->second.reply = std::move(reply);
  // Drops the answer after a while, unless it is fetched by then; the timer goes with the answer.
  it->second.expiry = MainLoopSource::once_after(
      forget_after_ms_, [this, ticket] { guard_callback([&] { kept_answers_.erase(ticket); }); });
}

}  // namespace corvane::shell
