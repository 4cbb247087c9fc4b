// upload_image: one file posted to the host; each success is queued for the history before it answers.
#include <cstdint>
#include <ctime>

#include "calls/command.h"
#include "calls/commands/history_account.h"
#include "url/trim.h"

namespace corvane::calls {
namespace {

bool decode(ArgsDecoder& d, upload::UploadArgs& a) {
  std::optional<bool> nsfw;
  if (!(d.text("filePath", a.file_path) && d.text("apiUrl", a.api_url) && d.text("apiKey", a.api_key) &&
        d.optional_text("albumId", a.album_id) && d.optional_boolean("isGuest", a.is_guest) &&
        d.optional_text("uploadId", a.upload_id) && d.optional_text("accountName", a.account_name) &&
        d.optional_integer("expiration", a.options.expiration) && d.optional_boolean("nsfw", nsfw) &&
        d.optional_text("title", a.options.title) && d.optional_prepare("prepare", a.prepare)))
    return false;
  a.options.nsfw = nsfw.value_or(false);
  // Nothing to send for "never": a zero or negative expiration is the same as none.
  if (a.options.expiration && *a.options.expiration <= 0) a.options.expiration.reset();
  return true;
}

// What the history keeps of an upload besides its result: never the key.
struct HistoryNote {
  std::string account;
  std::string api_host;
  std::optional<std::string> album_id;
  std::optional<std::int64_t> expiration;  // seconds, as asked of the host
};

HistoryNote history_note(const upload::UploadArgs& a, const Settings& settings) {
  HistoryNote note;
  const bool guest = a.is_guest.value_or(false);
  note.account = history_account(guest, a.account_name);
  note.api_host = history_api_host(guest, a.api_url, settings);
  // The album travels only with an account's upload, and only when it names one.
  if (!guest && a.album_id && !url::trim_unicode_whitespace(*a.album_id).empty()) note.album_id = a.album_id;
  note.expiration = a.options.expiration;
  return note;
}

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
  e.delete_url = r.delete_url;
  e.content_hash = r.content_hash;
  // A time past what a date can hold is no expiry the history can show.
  if (note.expiration && *note.expiration < INT64_MAX - e.uploaded_at) e.expires_at = e.uploaded_at + *note.expiration;
  store.record(std::move(e));
}

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::upload_image>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::upload_image>(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply) {
  auto& a = args_as<upload::UploadArgs>(args);
  if (!env.context.settings.prepare_enabled) a.prepare.reset();
  std::optional<HistoryNote> note;
  if (env.history) note = history_note(a, env.context.settings);
  upload::UploadProgress progress;
  if (a.upload_id && env.events) {
    // The id's JSON text is made once; each report only adds two numbers.
    progress = [events = env.events, head = "{\"uploadId\":" + json_text(*a.upload_id)](std::uint64_t sent,
                                                                                        std::uint64_t total) {
      events(kUploadProgressEvent,
             head + ",\"sent\":" + std::to_string(sent) + ",\"total\":" + std::to_string(total) + "}");
    };
  }
  upload::UploadPreparing preparing;
  if (a.upload_id && a.prepare && env.events) {
    preparing = [events = env.events, payload = "{\"uploadId\":" + json_text(*a.upload_id) + "}"] {
      events(kUploadPreparingEvent, payload);
    };
  }
  upload::upload_image(
      std::move(a), env.context,
      [reply, history = env.history, note = std::move(note)](Result<upload::UploadResult> outcome) mutable {
        if (!outcome) {
          reply->fail(outcome.error());
          return;
        }
        const upload::UploadResult& result = *outcome;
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
      std::move(progress), std::move(preparing));
}

}  // namespace corvane::calls
