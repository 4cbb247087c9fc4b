/*
 * Routes a named call with JSON arguments to one of nine native handlers and turns the outcome
 * into JSON or an error text. Dispatcher::dispatch checks the name against the call table, then
 * has run decode the arguments and invoke the handler, on the pool or on the caller's thread as
 * the table says. Handlers answer through a shared ReplyOnce, so an upload can keep it and answer
 * long after its handler has returned. Exceptions thrown on the way are turned into failure
 * answers.
 */
#include "calls/dispatcher.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>
#include <variant>

#include "calls/call_table.h"
#include "calls/reply_once.h"
#include "exporting/export_txt.h"
#include "exporting/export_xlsx.h"
#include "paths/image_paths.h"
#include "text/utf8.h"
#include "upload/upload_image.h"
#include "url/trim.h"
#include "url/url.h"

namespace corvane::calls {
namespace {

// Built by run for the length of one handler call and made partly of references, so a handler that
// finishes later must copy what it needs, as upload does with the event function and the history
// pointer.
struct Env {
  const upload::UploadContext& context;
  const EventFn& events;
  history::Store* history;
};

using Handler = void (*)(CallArgs& args, const Env& env, const std::shared_ptr<ReplyOnce>& reply);

std::string json_text(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Written straight as text: a million paths never become a JSON value first.
// A path that needs escapes or repair goes through the library, so the text
// is the one it would write.
std::string paths_json(const std::vector<std::string>& paths) {
  // Two brackets, and for each path two quotes and a comma. Paths of 4 and 6 bytes reserve 2 + 7 +
  // 9 = 18 for a text of 17, so the string grows past this only when escapes or repairs lengthen a
  // path.
  std::size_t size = 2;
  for (const std::string& p : paths) size += p.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    const std::string& p = paths[i];
    // One pass without branches over the bytes: what needs an escape, and whether any is past ASCII.
    unsigned escapes = 0;
    // The OR of all bytes reaches 0x80 as soon as one byte has its top bit set: C3 A9 gives EB.
    // Pure ASCII paths thereby skip the UTF-8 check below.
    unsigned high = 0;
    for (const char c : p) {
      const auto b = static_cast<unsigned char>(c);
      escapes |= static_cast<unsigned>(b < 0x20) | static_cast<unsigned>(b == '"') | static_cast<unsigned>(b == '\\');
      high |= b;
    }
    if (!escapes && (high < 0x80 || text::is_valid_utf8(p))) {
      out += '"';
      out += p;
      out += '"';
    } else {
      out += json_text(p);
    }
  }
  out += ']';
  return out;
}

// An export returns an error text or nothing. Success has no value to report, so the page gets
// JSON null.
void answer_export(ReplyOnce& reply, const std::optional<std::string>& error) {
  if (error) {
    reply.fail(*error);
  } else {
    reply.ok("null");
  }
}

void expand(CallArgs& args, const Env&, const std::shared_ptr<ReplyOnce>& reply) {
  std::string json;
  {
    const std::vector<std::string> found = paths::expand_image_paths(std::get<ExpandArgs>(args).paths);
    json = paths_json(found);
  }  // the paths go before the answer is passed on
  // A million freed paths would otherwise stay resident while the web view makes its copies of the answer.
  malloc_trim(0);
  reply->ok(std::move(json));
}

// What the history keeps of an upload besides its result: never the key.
struct HistoryNote {
  std::string account;
  std::string api_host;
  std::optional<std::string> album_id;
};

// Must run before the arguments are moved into the upload. A guest upload takes its host from the
// settings, not from the arguments. A URL that does not parse leaves the host empty and stops
// nothing. Trimming only decides whether an album id is blank; the id itself is kept as given.
HistoryNote history_note(const upload::UploadArgs& a, const Settings& settings) {
  HistoryNote note;
  const bool guest = a.is_guest.value_or(false);
  note.account = guest ? "guest" : a.account_name.value_or("");
  const auto parsed = url::parse(guest ? std::string_view(settings.guest_api_url) : url::trim_unicode_whitespace(a.api_url));
  if (parsed && parsed->host) note.api_host = *parsed->host;
  // The album travels only with an account's upload, and only when it names one.
  if (!guest && a.album_id && !url::trim_unicode_whitespace(*a.album_id).empty()) note.album_id = a.album_id;
  return note;
}

// Moves the strings out of `note`, so a note serves for one entry. Links the server did not return
// are stored as empty strings, and the time is in whole seconds.
void record_success(history::Store& store, HistoryNote& note, const upload::UploadResult& r) {
  history::NewEntry e;
  e.file_path = r.file_path;
  e.file_name = r.file_name;
  e.uploaded_at = static_cast<std::int64_t>(std::time(nullptr));
  e.account = std::move(note.account);
  e.api_host = std::move(note.api_host);
  e.album_id = std::move(note.album_id);
  e.viewer_url = r.url_viewer.value_or("");
  e.direct_url = r.url.value_or("");
  e.medium_url = r.medium_url.value_or("");
  e.thumb_url = r.thumb_url.value_or("");
  store.record(std::move(e));
}

void upload(CallArgs& args, const Env& env, const std::shared_ptr<ReplyOnce>& reply) {
  auto& a = std::get<upload::UploadArgs>(args);
  std::optional<HistoryNote> note;
  // Taken here because upload_image receives `a` by move below; with no history the note stays
  // empty and nothing is recorded.
  if (env.history) note = history_note(a, env.context.settings);
  upload::UploadProgress progress;
  // Without an id or a listener `progress` stays an empty function.
  if (a.upload_id && env.events) {
    // The id's JSON text is made once; each report only adds two numbers.
    progress = [events = env.events, head = "{\"uploadId\":" + json_text(*a.upload_id)](
                   std::uint64_t sent, std::uint64_t total) {
      // `head` has its opening brace but no closing one, so id a1 with 5 of 10 bytes gives
      // {"uploadId":"a1","sent":5,"total":10}.
      events(kUploadProgressEvent,
             head + ",\"sent\":" + std::to_string(sent) + ",\"total\":" + std::to_string(total) + "}");
    };
  }
  upload::upload_image(
      std::move(a), env.context,
      [reply, history = env.history, note = std::move(note)](upload::UploadOutcome outcome) mutable {
        // A string outcome fails the call itself. An UploadResult, even one whose `success` is
        // false, is a normal answer, and the page reads the failure from its JSON.
        if (auto* fatal = std::get_if<std::string>(&outcome)) {
          reply->fail(*fatal);
          return;
        }
        const auto& result = std::get<upload::UploadResult>(outcome);
        // Queued before the answer goes, so an answered success is never missing from the history.
        if (history && note && result.success && result.url) {
          try {
            record_success(*history, *note, result);
          } catch (...) {
            // Out of memory: the upload itself still succeeded.
          }
        }
        reply->ok(upload::to_json_text(result));
      },
      std::move(progress));
}

// Answers the cancel call alone, with what cancel_upload returned as a bare JSON boolean; the
// upload has its own reply.
void cancel(CallArgs& args, const Env& env, const std::shared_ptr<ReplyOnce>& reply) {
  reply->ok(upload::cancel_upload(std::get<CancelArgs>(args).upload_id, env.context.objects) ? "true" : "false");
}

void export_txt(CallArgs& args, const Env&, const std::shared_ptr<ReplyOnce>& reply) {
  const auto& a = std::get<ExportTxtArgs>(args);
  answer_export(*reply, exporting::export_txt(a.path, a.content));
}

void export_xlsx(CallArgs& args, const Env&, const std::shared_ptr<ReplyOnce>& reply) {
  const auto& a = std::get<ExportXlsxArgs>(args);
  answer_export(*reply, exporting::export_xlsx(a.path, a.mode, a.per_row, a.items, a.labels, a.is_rtl));
}

// On null the failure has already been sent, so a caller must return without answering again.
history::Store* history_or_fail(const Env& env, ReplyOnce& reply) {
  if (!env.history) reply.fail("the history is turned off");
  return env.history;
}

void history_query(CallArgs& args, const Env& env, const std::shared_ptr<ReplyOnce>& reply) {
  auto* store = history_or_fail(env, *reply);
  if (!store) return;
  const auto& a = std::get<HistoryQueryArgs>(args);
  // The result holds either an error text or a page, so the error is tested before the page is
  // taken out.
  auto page = store->query(history::Query{a.text, a.before, a.limit});
  if (auto* err = std::get_if<std::string>(&page)) return void(reply->fail(*err));
  reply->ok(history::to_json_text(std::get<history::Page>(page)));
}

// Shared by delete, clear and restore, whose store calls all return a count or an error text. A
// decimal number is already valid JSON.
void answer_count(ReplyOnce& reply, const history::Result<std::uint64_t>& count) {
  if (auto* err = std::get_if<std::string>(&count)) return void(reply.fail(*err));
  reply.ok(std::to_string(std::get<std::uint64_t>(count)));
}

void history_delete(CallArgs& args, const Env& env, const std::shared_ptr<ReplyOnce>& reply) {
  if (auto* store = history_or_fail(env, *reply)) answer_count(*reply, store->remove(std::get<HistoryDeleteArgs>(args).ids));
}

void history_clear(CallArgs&, const Env& env, const std::shared_ptr<ReplyOnce>& reply) {
  if (auto* store = history_or_fail(env, *reply)) answer_count(*reply, store->clear());
}

void history_restore(CallArgs& args, const Env& env, const std::shared_ptr<ReplyOnce>& reply) {
  if (auto* store = history_or_fail(env, *reply))
    answer_count(*reply, store->restore(std::get<HistoryRestoreArgs>(args).entries));
}

// Paired with kHandlers by index: cancel_upload at 2 goes with `cancel` at 2. Add or reorder in
// both arrays together and raise both sizes; an initializer left out compiles and leaves an empty
// name or a null handler.
constexpr std::array<std::string_view, 9> kNames = {"expand_image_paths", "upload_image",   "cancel_upload",
                                                    "export_txt",         "export_xlsx",    "history_query",
                                                    "history_delete",     "history_clear",  "history_restore"};
constexpr std::array<Handler, 9> kHandlers = {expand,        upload,         cancel,        export_txt,     export_xlsx,
                                              history_query, history_delete, history_clear, history_restore};

// Null for an unknown name, which run answers as not found; this happens when the call table lists
// a command that kNames lacks.
Handler handler_of(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return kHandlers[i];
  }
  return nullptr;
}

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const std::string_view> Dispatcher::handled_names() { return kNames; }

void Dispatcher::dispatch(std::string_view name, ArgsText args_json, ReplyFn done) {
  std::shared_ptr<ReplyOnce> reply;
  try {
    // From here `reply` owns `done`. If the allocation fails, `done` has not been moved yet and
    // `reply` is still null, which is how the catch block knows which of the two to answer.
    reply = std::make_shared<ReplyOnce>(std::string(name), std::move(done));
    const CallEntry* entry = find_call(name);
    // Tested before the shutdown check, so an unknown name is reported as not found even while the
    // application is closing.
    if (!entry || entry->runner != Runner::Command) {
      reply->fail("command " + std::string(name) + " not found");
      return;
    }
    if (!accepting_) {
      reply->fail("command " + std::string(name) + " refused: the application is shutting down");
      return;
    }
    if (!entry->on_pool) return run(*entry, std::move(args_json), reply);
    // The job gets its own copy of `reply`, so the one here can still answer if submit throws.
    context_.pool.submit(
        [this, entry, args = std::move(args_json), reply]() mutable { run(*entry, std::move(args), reply); });
  } catch (...) {
    // Only allocation can fail here; whoever holds `done` now answers it.
    try {
      // Building this text allocates too and may throw again, hence the inner try: no exception
      // may leave dispatch.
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
    // Decoding happens on the thread that runs the command, so a long argument list for a pool
    // command does not hold up the caller.
    Decoded<CallArgs> decoded = decode_call(entry, std::move(args_json));
    if (auto* err = std::get_if<std::string>(&decoded)) return void(reply->fail(*err));
    const Handler handler = handler_of(entry.name);
    if (!handler) return void(reply->fail("command " + name + " not found"));
    handler(std::get<CallArgs>(decoded), Env{context_, events_, history_}, reply);
  } catch (const std::exception& e) {
    reply->fail("command " + name + " failed: " + e.what());
  } catch (...) {
    reply->fail("command " + name + " failed");
  }
}

}  // namespace corvane::calls
