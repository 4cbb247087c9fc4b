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

// A ticket to drop from the shell's state when a timer fires, if both are still there.
struct Expiry {
  std::weak_ptr<ShellState> state;
  std::string ticket;
};

// Drops a kept answer after a while, unless it is gone by then.
void forget_answer_later(ShellState& state, const std::string& ticket) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, state.forget_after_ms,
      [](gpointer p) -> gboolean {
        guard_callback([&] {
          auto* expiry = static_cast<Expiry*>(p);
          if (auto s = expiry->state.lock()) s->kept_answers.erase(expiry->ticket);
        });
        return G_SOURCE_REMOVE;
      },
      new Expiry{state.weak_from_this(), ticket}, [](gpointer p) { delete static_cast<Expiry*>(p); });
}

// Drops a call's text once no piece of it has come for a while: a page that reloaded never finishes it.
void forget_text_when_idle(ShellState& state, const std::string& ticket, guint delay_ms) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer p) -> gboolean {
        guard_callback([&] {
          auto* expiry = static_cast<Expiry*>(p);
          auto s = expiry->state.lock();
          if (!s) return;
          auto it = s->posted_texts.find(expiry->ticket);
          if (it == s->posted_texts.end()) return;
          const std::int64_t limit_us = std::int64_t{s->forget_after_ms} * 1000;
          const std::int64_t idle_us = g_get_monotonic_time() - it->second.last_piece;
          if (idle_us >= limit_us) {
            s->posted_texts.erase(it);
          } else {
            const auto left_ms = static_cast<guint>((limit_us - idle_us + 999) / 1000);
            forget_text_when_idle(*s, expiry->ticket, left_ms);
          }
        });
        return G_SOURCE_REMOVE;
      },
      new Expiry{state.weak_from_this(), ticket}, [](gpointer p) { delete static_cast<Expiry*>(p); });
}

// One posted piece being read into its call's text.
struct PieceRead {
  std::weak_ptr<ShellState> state;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  std::string ticket;
  std::shared_ptr<PostedBuffer> buffer;  // what the pending read writes into, kept alive by it
};

void read_piece(std::unique_ptr<PieceRead> read, ShellState& state);

void piece_read_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PieceRead> read(static_cast<PieceRead*>(data));
  GError* raw_error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
  GErrorPtr error(raw_error);
  guard_callback(
      [&] {
        auto state = read->state.lock();
        if (!state) return refuse(read->request.get(), 422, "the window has closed");
        auto it = state->posted_texts.find(read->ticket);
        if (it == state->posted_texts.end()) return refuse(read->request.get(), 404, "no such call");
        PostedText& text = it->second;
        text.last_piece = g_get_monotonic_time();
        if (n < 0) {
          state->posted_texts.erase(it);
          return refuse(read->request.get(), 422, std::string("the call's text could not be read: ") + error->message);
        }
        if (n == 0) {
          text.reading = false;
          return finish_request(read->request.get(), 200, "text/plain; charset=utf-8", read->ticket);
        }
        read->buffer->size += static_cast<std::size_t>(n);
        read_piece(std::move(read), *state);
      },
      [&](const std::string& reason) {
        if (read && read->request) refuse(read->request.get(), 422, "the call failed: " + reason);
      });
}

void read_piece(std::unique_ptr<PieceRead> read, ShellState& state) {
  PostedBuffer& text = *read->buffer;
  if (text.capacity - text.size < kReadChunk) {
    if (text.capacity >= kLargestText) {
      state.posted_texts.erase(read->ticket);
      return refuse(read->request.get(), 422, "the call is too large");
    }
    // Doubling a large block moves its pages (mremap), so growing never holds the text twice.
    text.capacity = std::max(kFirstCapacity, text.capacity * 2);
    text.bytes.reset(static_cast<char*>(g_realloc(text.bytes.release(), text.capacity + 1)));
  }
  GInputStream* stream = read->stream.get();
  g_input_stream_read_async(stream, text.bytes.get() + text.size, kReadChunk, G_PRIORITY_DEFAULT,
                            state.cancellable.get(), piece_read_cb, read.release());
}

void take_piece(ShellState& state, WebKitURISchemeRequest* request, std::string ticket) {
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0)
    return refuse(request, 405, "a call is posted");
  GObjectPtr<GInputStream> body = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return refuse(request, 422, "malformed bridge message");
  if (ticket.empty()) {
    ticket = new_ticket();
    state.posted_texts[ticket];
    forget_text_when_idle(state, ticket, state.forget_after_ms);
  }
  auto it = state.posted_texts.find(ticket);
  if (it == state.posted_texts.end()) return refuse(request, 404, "no such call");
  if (it->second.reading) return refuse(request, 409, "pieces of a call are posted one at a time");
  it->second.reading = true;
  it->second.last_piece = g_get_monotonic_time();
  auto read = std::make_unique<PieceRead>();
  read->buffer = it->second.buffer;
  read->state = state.weak_from_this();
  read->request = retain(request);
  read->stream = std::move(body);
  read->ticket = std::move(ticket);
  read_piece(std::move(read), state);
}

// The page asks for the answer of a posted text: the text is whole, and its call runs now.
void run_posted(ShellState& state, WebKitURISchemeRequest* request, const std::string& ticket) {
  auto it = state.posted_texts.find(ticket);
  if (it->second.reading) return refuse(request, 409, "the call's text is still arriving");
  // No piece is being read, so nothing else holds the buffer.
  std::shared_ptr<PostedBuffer> text = std::move(it->second.buffer);
  state.posted_texts.erase(it);
  const std::uint64_t call = state.next_call++;
  state.pending[call].ticket = ticket;
  state.kept_answers[ticket].waiting = retain(request);
  char* whole = text->bytes ? text->bytes.release() : static_cast<char*>(g_malloc(1));
  whole[text->size] = '\0';
  run_page_message(state, call, whole, text->size);
}

void finish_with(WebKitURISchemeRequest* request, calls::Reply reply) {
  if (reply.ok)
    finish_request(request, 200, "application/json", reply.json.empty() ? std::string("null") : std::move(reply.json));
  else
    refuse(request, 422, text::repair_utf8(reply.error));
}

void fetch_answer(ShellState& state, WebKitURISchemeRequest* request, std::string_view ticket) {
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "GET") != 0)
    return refuse(request, 405, "an answer is fetched");
  if (auto posted = state.posted_texts.find(ticket); posted != state.posted_texts.end())
    return run_posted(state, request, posted->first);
  auto it = state.kept_answers.find(ticket);
  if (it == state.kept_answers.end()) return refuse(request, 404, "no such answer");
  KeptAnswer& kept = it->second;
  if (kept.waiting) return refuse(request, 409, "this answer is already asked for");
  if (!kept.reply) {
    kept.waiting = retain(request);
    return;
  }
  calls::Reply reply = std::move(*kept.reply);
  state.kept_answers.erase(it);
  finish_with(request, std::move(reply));
}

}  // namespace

void serve_large_call(ShellState& state, WebKitURISchemeRequest* request, std::string_view path) {
  // The same page that holds the script message handler, and no other view of this context.
  if (!state.view || webkit_uri_scheme_request_get_web_view(request) != state.view)
    return refuse(request, 403, "not the window's page");
  if (path == kLargeCallPath) return take_piece(state, request, {});
  if (path.starts_with(kCallPiecePath)) {
    path.remove_prefix(kCallPiecePath.size());
    if (path.empty()) return refuse(request, 404, "no such call");
    return take_piece(state, request, std::string(path));
  }
  path.remove_prefix(kKeptAnswerPath.size());
  fetch_answer(state, request, path);
}

std::string keep_answer(ShellState& state, calls::Reply reply) {
  std::string ticket = new_ticket();
  state.kept_answers[ticket];
  deliver_by_ticket(state, ticket, std::move(reply));
  return ticket;
}

void deliver_by_ticket(ShellState& state, const std::string& ticket, calls::Reply reply) {
  auto it = state.kept_answers.find(ticket);
  if (it == state.kept_answers.end()) return;
  if (GObjectPtr<WebKitURISchemeRequest> waiting = std::move(it->second.waiting)) {
    state.kept_answers.erase(it);
    return finish_with(waiting.get(), std::move(reply));
  }
  it->second.reply = std::move(reply);
  forget_answer_later(state, ticket);
}

}  // namespace corvane::shell
