#include "calls/call_table.h"

#include <algorithm>
#include <array>

#include "calls/json_tree.h"
#include "url/trim.h"

namespace corvane::calls {
namespace {

// The arguments are not looked at, so {"x":1} also gives NoArgs; text the JSON reader refuses has
// already failed in decode_call.
bool decode_none(ArgsDecoder&, CallArgs& out) {
  out = NoArgs{};
  return true;
}

bool decode_expand(ArgsDecoder& d, CallArgs& out) {
  // Filled locally and moved to `out` only after the getters succeeded, so a failed decode leaves
  // `out` as it was. The decoders below keep to this too.
  ExpandArgs a;
  if (!d.text_array("paths", a.paths)) return false;
  out = std::move(a);
  return true;
}

bool decode_upload(ArgsDecoder& d, CallArgs& out) {
  upload::UploadArgs a;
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
  out = std::move(a);
  return true;
}

bool decode_cancel(ArgsDecoder& d, CallArgs& out) {
  CancelArgs a;
  if (!d.text("uploadId", a.upload_id)) return false;
  out = std::move(a);
  return true;
}

bool decode_export_txt(ArgsDecoder& d, CallArgs& out) {
  ExportTxtArgs a;
  if (!(d.text("path", a.path) && d.text("content", a.content))) return false;
  out = std::move(a);
  return true;
}

// decode_call recognises this function by its address and then streams the array under `items`, so
// the key read here and the one named there must stay the same.
bool decode_export_xlsx(ArgsDecoder& d, CallArgs& out) {
  ExportXlsxArgs a;
  if (!(d.text("path", a.path) && d.text("mode", a.mode) && d.unsigned_integer("perRow", a.per_row) &&
        d.export_items("items", a.items) && d.optional_labels("labels", a.labels) &&
        d.optional_boolean("isRtl", a.is_rtl)))
    return false;
  out = std::move(a);
  return true;
}

bool decode_url(ArgsDecoder& d, CallArgs& out) {
  UrlArgs a;
  if (!d.text("url", a.url)) return false;
  out = std::move(a);
  return true;
}

bool decode_title(ArgsDecoder& d, CallArgs& out) {
  TitleArgs a;
  if (!d.text("title", a.title)) return false;
  out = std::move(a);
  return true;
}

// Optional texts and booleans: absent reads as empty and false.
bool optional_text(ArgsDecoder& d, std::string_view key, std::string& out, std::string_view fallback = {}) {
  std::optional<std::string> v;
  if (!d.optional_text(key, v)) return false;
  // The fallback stands in only for an absent value: with "info" as fallback, a missing text gives
  // "info" but an explicit "" stays empty.
  out = v ? std::move(*v) : std::string(fallback);
  return true;
}

bool optional_flag(ArgsDecoder& d, std::string_view key, bool& out) {
  std::optional<bool> v;
  if (!d.optional_boolean(key, v)) return false;
  out = v.value_or(false);
  return true;
}

bool decode_open_dialog(ArgsDecoder& d, CallArgs& out) {
  OpenDialogArgs a;
  // The filters are read first although they come last in the struct; reordering the chain changes
  // which error a call with several bad arguments gets.
  if (!(d.optional_filters("filters", a.filters) && optional_text(d, "title", a.title) &&
        optional_flag(d, "multiple", a.multiple) && optional_flag(d, "directory", a.directory)))
    return false;
  out = std::move(a);
  return true;
}

bool decode_save_dialog(ArgsDecoder& d, CallArgs& out) {
  SaveDialogArgs a;
  if (!(d.optional_filters("filters", a.filters) && optional_text(d, "defaultPath", a.default_path) &&
        optional_text(d, "title", a.title)))
    return false;
  out = std::move(a);
  return true;
}

bool decode_message(ArgsDecoder& d, CallArgs& out) {
  MessageArgs a;
  if (!(d.text("message", a.message) && optional_text(d, "title", a.title) &&
        optional_text(d, "kind", a.kind, "info")))
    return false;
  out = std::move(a);
  return true;
}

bool decode_path(ArgsDecoder& d, CallArgs& out) {
  PathArgs a;
  if (!d.text("path", a.path)) return false;
  out = std::move(a);
  return true;
}

// null, {} or {message: null} clear the guard; a message needs both button texts.
bool decode_close_guard(ArgsDecoder& d, CallArgs& out) {
  CloseGuardArgs a;
  if (!d.optional_text("message", a.message)) return false;
  // The test is for presence, not content: an empty message still requires both button texts.
  // Without a message, quit and cancel are not read and stay empty even if they were sent.
  if (a.message && !(d.text("quit", a.quit) && d.text("cancel", a.cancel))) return false;
  out = std::move(a);
  return true;
}

bool decode_notify(ArgsDecoder& d, CallArgs& out) {
  NotifyArgs a;
  if (!(d.text("body", a.body) && optional_text(d, "title", a.title))) return false;
  out = std::move(a);
  return true;
}

bool decode_history_query(ArgsDecoder& d, CallArgs& out) {
  HistoryQueryArgs a;
  std::optional<std::string> text;
  // Read as 64 bits so that the range is checked before narrowing; a huge number is refused
  // instead of wrapping into a valid limit.
  std::int64_t limit = 0;
  if (!(d.optional_text("text", text) && d.optional_integer("before", a.before) &&
        d.integer_in_range("limit", 1, 1000, limit)))
    return false;
  // A text of nothing but whitespace is trimmed to empty, so it means no filter, just like an
  // absent one.
  if (text) a.text = std::string(url::trim_unicode_whitespace(*text));
  // Lossless, since the chain above let through only 1 to 1000.
  a.limit = static_cast<std::uint32_t>(limit);
  out = std::move(a);
  return true;
}

bool decode_history_delete(ArgsDecoder& d, CallArgs& out) {
  HistoryDeleteArgs a;
  if (!d.integer_array("ids", a.ids)) return false;
  out = std::move(a);
  return true;
}

bool decode_key(ArgsDecoder& d, CallArgs& out) {
  KeyArgs a;
  if (!d.text("name", a.name)) return false;
  out = std::move(a);
  return true;
}

bool decode_key_secret(ArgsDecoder& d, CallArgs& out) {
  KeySecretArgs a;
  if (!(d.text("name", a.name) && d.text("secret", a.secret))) return false;
  out = std::move(a);
  return true;
}

// Names for the two bool columns of the table, on_pool and permitted_main, so that a row cannot be
// misread.
constexpr bool kPool = true;
constexpr bool kInline = false;
constexpr bool kPermitted = true;
constexpr bool kRefused = false;

// The size must equal the number of rows. More rows than that do not compile, but fewer leave
// blank entries at the end, with an empty name that find_call("") would match and a null decoder.
constexpr std::array<CallEntry, 21> kTable = {{
    // The native commands; the walk and the exports block, so they run on the pool.
    {"expand_image_paths", Runner::Command, kPool, kPermitted, decode_expand},
    {"upload_image", Runner::Command, kInline, kPermitted, decode_upload},
    {"cancel_upload", Runner::Command, kInline, kPermitted, decode_cancel},
    {"export_txt", Runner::Command, kPool, kPermitted, decode_export_txt},
    {"export_xlsx", Runner::Command, kPool, kPermitted, decode_export_xlsx},
    {"history_query", Runner::Command, kPool, kPermitted, decode_history_query},
    {"history_delete", Runner::Command, kPool, kPermitted, decode_history_delete},
    {"history_clear", Runner::Command, kPool, kPermitted, decode_none},
    // The shell's operations. Changing the window is never permitted to the page.
    {"app:version", Runner::Shell, kInline, kPermitted, decode_none},
    {"window:set_title", Runner::Shell, kInline, kRefused, decode_title},
    {"dialog:open", Runner::Shell, kInline, kPermitted, decode_open_dialog},
    {"dialog:save", Runner::Shell, kInline, kPermitted, decode_save_dialog},
    {"dialog:message", Runner::Shell, kInline, kPermitted, decode_message},
    {"opener:open", Runner::Shell, kInline, kPermitted, decode_url},
    {"keystore:set", Runner::Shell, kInline, kPermitted, decode_key_secret},
    {"keystore:get", Runner::Shell, kInline, kPermitted, decode_key},
    {"keystore:remove", Runner::Shell, kInline, kPermitted, decode_key},
    {"clipboard:read", Runner::Shell, kInline, kPermitted, decode_none},
    {"clipboard:remove_pasted", Runner::Shell, kInline, kPermitted, decode_path},
    {"app:set_close_guard", Runner::Shell, kInline, kPermitted, decode_close_guard},
    {"notify:send", Runner::Shell, kInline, kPermitted, decode_notify},
}};

std::string_view kind_word(Runner runner) { return runner == Runner::Command ? "command" : "operation"; }

}  // namespace

// The table has static storage, so the span, and the pointers find_call returns, stay valid for
// the whole run, even inside queued tasks.
std::span<const CallEntry> call_table() { return kTable; }

const CallEntry* find_call(std::string_view name) {
  for (const CallEntry& e : kTable) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

Decoded<CallArgs> decode_call(const CallEntry& entry, ArgsText args_json) {
  // An export's items become export rows as they are read: a million of them never stand in the tree.
  std::optional<StreamedItems> streamed;
  // Built in place because StreamedItems cannot be copied: its sink refers to the object itself.
  // It is declared ahead of the parse and the decoder since both use it.
  if (entry.decode == decode_export_xlsx) streamed.emplace("items");
  auto parsed = parse_json_tree(args_json.view(), streamed ? &streamed->sink() : nullptr);
  // The tree holds everything now; the text goes before the decoded values grow.
  args_json.clear();
  // The text could not be read at all, so this error names the call but no key, unlike those from
  // the decoder.
  if (auto* err = std::get_if<std::string>(&parsed)) {
    return "invalid args for " + std::string(kind_word(entry.runner)) + " `" + std::string(entry.name) + "`: " + *err;
  }
  // The decoder moves texts out of the tree, so the tree serves for one decode only.
  ArgsDecoder d(kind_word(entry.runner), entry.name, std::get<JsonNode>(parsed));
  if (streamed) d.use_streamed(&*streamed);
  CallArgs out;
  if (!entry.decode(d, out)) return d.error();
  return out;
}

// Returns the first mismatch found. For Runner::Command, a registered "app:version" is reported as
// not in the table, because its entry belongs to the shell.
std::string check_handlers(Runner runner, std::span<const std::string_view> registered) {
  for (std::string_view name : registered) {
    const CallEntry* e = find_call(name);
    if (!e || e->runner != runner) return "a handler for " + std::string(name) + ", which is not in the table";
    if (std::count(registered.begin(), registered.end(), name) != 1)
      return "more than one handler for " + std::string(name);
  }
  // The names registered are now known to be distinct and to belong to `runner`; what remains is
  // to find entries nobody handles.
  for (const CallEntry& e : kTable) {
    if (e.runner == runner && std::find(registered.begin(), registered.end(), e.name) == registered.end())
      return "no handler for " + std::string(e.name);
  }
  return {};
}

}  // namespace corvane::calls
