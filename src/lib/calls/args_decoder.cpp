/*
 * Turns the JSON tree of a call's arguments into typed values, and words the reason when a value
 * does not fit. The file's helpers return an optional reason, where empty means success; the
 * getters hand that reason to fail, which adds the key and the call's name and blocks every later
 * getter. Strings are moved out of the tree rather than copied, so a key is meant to be read once.
 * Export items can also be decoded one at a time through a sink while the text is being read, and
 * the getter then only collects the result.
 */
#include "calls/args_decoder.h"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

namespace corvane::calls {
namespace {

using Kind = JsonNode::Kind;

// Long texts are cut in messages; the cut never splits a UTF-8 sequence.
constexpr std::size_t kMaxQuoted = 80;

std::string quote_text(const std::string& s) {
  std::string shown = s;
  bool cut = false;
  if (shown.size() > kMaxQuoted) {
    // Steps back over UTF-8 continuation bytes to the start of the character that the limit falls
    // in. With a three-byte character at bytes 79 to 81, end moves from 80 to 79 and the whole
    // character is dropped.
    std::size_t end = kMaxQuoted;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
    shown.resize(end);
    cut = true;
  }
  // dump adds the quotes and escapes. The replace handler matters because the default one throws
  // on invalid UTF-8, and this runs while an error is being worded.
  std::string quoted = nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Goes in before the closing quote, so the dots stand inside the quoted text.
  if (cut) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

// A record of text fields: every field required, each at most once, other keys ignored.
std::optional<std::string> decode_text_record(JsonNode& value, std::string_view what,
                                              std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  if (value.kind != Kind::Object) return mismatch(value, what);
  // Runs parallel to the field list: seen[i] belongs to the i-th field.
  std::vector<bool> seen(fields.size(), false);
  for (auto& [key, member] : value.members) {
    std::size_t i = 0;
    for (const auto& field : fields) {
      if (field.first == key) break;
      ++i;
    }
    // The search ended without a match, so the key is not one of ours. Such keys may repeat
    // without an error.
    if (i == fields.size()) continue;
    // Tested before the kind, so a second url is reported as a duplicate whatever its value is.
    if (seen[i]) return "duplicate field `" + key + "`";
    if (member.kind != Kind::String) return mismatch(member, "a string");
    seen[i] = true;
    *(fields.begin() + i)->second = std::move(member.text);
  }
  // Missing fields are reported in the order of the field list, not of the object: an empty item
  // object names fileName first. Fields read before a failure have already been written, so
  // callers decode into a fresh value and drop it on error.
  std::size_t i = 0;
  for (const auto& field : fields) {
    if (!seen[i++]) return "missing field `" + std::string(field.first) + "`";
  }
  return std::nullopt;
}

std::optional<std::string> decode_item(JsonNode& value, exporting::ExportItem& out) {
  return decode_text_record(value, "an ExportItem object", {{"fileName", &out.file_name}, {"url", &out.url}});
}

// The labels as a whole may be left out, but once given, all four are required.
std::optional<std::string> decode_labels(JsonNode& value, exporting::XlsxLabels& out) {
  return decode_text_record(value, "an XlsxLabels object",
                            {{"fileName", &out.file_name},
                             {"fileStem", &out.file_stem},
                             {"result", &out.result},
                             {"imagePrefix", &out.image_prefix}});
}

constexpr std::string_view kSignedExpected = "a 64-bit integer";

// A signed 64-bit whole number, or why the value is not one.
std::optional<std::string> read_signed(const JsonNode& v, std::int64_t& out) {
  switch (v.kind) {
    case Kind::Integer:
      out = v.integer;
      return std::nullopt;
    case Kind::Unsigned:
      // Keeps the cast below in range: 9223372036854775807 passes and 9223372036854775808 is
      // refused.
      if (v.unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) {
        return "invalid value: " + describe_found(v) + ", expected " + std::string(kSignedExpected);
      }
      out = static_cast<std::int64_t>(v.unsigned_value);
      return std::nullopt;
    case Kind::Float:
      // Without a point or exponent the text is a whole number too long for 64 bits, such as
      // 99999999999999999999, so the message calls it an integer. 1.0 has a point and is refused
      // as a wrong type, though its value is whole.
      if (v.text.find_first_of(".eE") == std::string::npos) {
        return "invalid value: integer `" + v.text + "`, expected " + std::string(kSignedExpected);
      }
      return mismatch(v, kSignedExpected);
    default:
      return mismatch(v, kSignedExpected);
  }
}

}  // namespace

// The callbacks hold this object's address, so it must neither move nor be destroyed while a
// reader may still call the sink. Each begin drops earlier items and any earlier error, so the
// list starts over instead of growing.
StreamedItems::StreamedItems(std::string_view key) {
  sink_.key = key;
  sink_.begin = [this] {
    items_.clear();
    error_.clear();
  };
  sink_.element = [this](JsonNode&& value) {
    // Later elements are skipped after a failure, which keeps the first reason and its index.
    if (!error_.empty()) return;
    exporting::ExportItem item;
    if (auto reason = decode_item(value, item)) {
      // Every element so far was stored, so the count of items is this element's index: a failure
      // on the third reads "at index 2". It has to be taken before the list is emptied.
      error_ = at_index(*reason, items_.size());
      // Swapping with an empty vector gives the memory back, which clear would not do.
      std::vector<exporting::ExportItem>().swap(items_);
      return;
    }
    items_.push_back(std::move(item));
  };
}

// For example: invalid type: integer `3`, expected a string.
std::string mismatch(const JsonNode& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string at_index(const std::string& reason, std::size_t i) { return reason + " at index " + std::to_string(i); }

std::string describe_found(const JsonNode& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + std::to_string(value.integer) + "`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(value.unsigned_value) + "`";
    // The number's own text is shown, not a converted value, so no digits change in the message.
    case Kind::Float:
      return "floating point `" + value.text + "`";
    case Kind::String:
      return "string " + quote_text(value.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// The false result lets a getter return this call directly. Setting the error is also what stops
// the later getters, as each tests it first.
bool ArgsDecoder::fail(std::string_view key, const std::string& reason) {
  error_ = "invalid args `" + std::string(key) + "` for " + std::string(kind_) + " `" + name_ + "`: " + reason;
  return false;
}

// A missing key, an explicit null and arguments that are not an object all give null here, and
// none of them is an error.
JsonNode* ArgsDecoder::optional(std::string_view key) {
  if (args_.kind != Kind::Object) return nullptr;
  JsonNode* v = args_.find(key);
  return (v && v->kind != Kind::Null) ? v : nullptr;
}

// An explicit null is returned as a node, so the getter reports it as a wrong type and not as a
// missing key. Arguments that are not an object count as lacking every key.
JsonNode* ArgsDecoder::required(std::string_view key) {
  JsonNode* v = args_.kind == Kind::Object ? args_.find(key) : nullptr;
  if (!v) fail(key, std::string(kind_) + " " + name_ + " missing required key " + std::string(key));
  return v;
}

bool ArgsDecoder::text(std::string_view key, std::string& out) {
  // Keeps the first failure: without this test, a later getter could overwrite the recorded error
  // with its own.
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  if (v->kind != Kind::String) return fail(key, mismatch(*v, "a string"));
  out = std::move(v->text);
  return true;
}

bool ArgsDecoder::optional_text(std::string_view key, std::optional<std::string>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = optional(key);
  if (!v) {
    out.reset();
    return true;
  }
  if (v->kind != Kind::String) return fail(key, mismatch(*v, "a string"));
  out = std::move(v->text);
  return true;
}

bool ArgsDecoder::optional_boolean(std::string_view key, std::optional<bool>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = optional(key);
  if (!v) {
    out.reset();
    return true;
  }
  if (v->kind != Kind::Boolean) return fail(key, mismatch(*v, "a boolean"));
  out = v->boolean;
  return true;
}

bool ArgsDecoder::unsigned_integer(std::string_view key, std::uint64_t& out) {
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  constexpr std::string_view kExpected = "a 64-bit unsigned integer";
  switch (v->kind) {
    case Kind::Unsigned:
      out = v->unsigned_value;
      return true;
    // The signed kind is refused whatever its value, so this getter relies on the reader storing
    // non-negative whole numbers as Unsigned.
    case Kind::Integer:
      return fail(key, "invalid value: " + describe_found(*v) + ", expected " + std::string(kExpected));
    case Kind::Float:
      // A whole number too long for 64 bits arrives here with its digits intact.
      if (v->text.find_first_of(".eE") == std::string::npos) {
        return fail(key, "invalid value: integer `" + v->text + "`, expected " + std::string(kExpected));
      }
      return fail(key, mismatch(*v, kExpected));
    default:
      return fail(key, mismatch(*v, kExpected));
  }
}

bool ArgsDecoder::integer_in_range(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t& out) {
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  std::int64_t n = 0;
  if (auto reason = read_signed(*v, n)) return fail(key, *reason);
  // Both bounds are allowed: with 1 and 100, the value 100 passes and 101 fails. The output is set
  // only after this test.
  if (n < min || n > max) {
    return fail(key, "invalid value: " + describe_found(*v) + ", expected an integer from " + std::to_string(min) +
                         " to " + std::to_string(max));
  }
  out = n;
  return true;
}

bool ArgsDecoder::optional_integer(std::string_view key, std::optional<std::int64_t>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = optional(key);
  if (!v) {
    out.reset();
    return true;
  }
  std::int64_t n = 0;
  if (auto reason = read_signed(*v, n)) return fail(key, *reason);
  out = n;
  return true;
}

bool ArgsDecoder::integer_array(std::string_view key, std::vector<std::int64_t>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  if (v->kind != Kind::Array) return fail(key, mismatch(*v, "a sequence"));
  // Elements are read into a local list that replaces the output only when all are good. For [1,
  // "x"] the output stays as it was and the reason ends with "at index 1".
  std::vector<std::int64_t> values(v->items.size());
  for (std::size_t i = 0; i < v->items.size(); ++i) {
    if (auto reason = read_signed(v->items[i], values[i])) return fail(key, at_index(*reason, i));
  }
  out = std::move(values);
  return true;
}

bool ArgsDecoder::text_array(std::string_view key, std::vector<std::string>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  if (v->kind != Kind::Array) return fail(key, mismatch(*v, "a sequence"));
  std::vector<std::string> values;
  values.reserve(v->items.size());
  for (std::size_t i = 0; i < v->items.size(); ++i) {
    JsonNode& item = v->items[i];
    if (item.kind != Kind::String) return fail(key, at_index(mismatch(item, "a string"), i));
    values.push_back(std::move(item.text));
  }
  out = std::move(values);
  return true;
}

bool ArgsDecoder::export_items(std::string_view key, std::vector<exporting::ExportItem>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  if (v->kind != Kind::Array) return fail(key, mismatch(*v, "a sequence"));
  // The elements of a streamed array were decoded while the text was read, so only the outcome is
  // collected. A stored error already carries its index, and moving the items out leaves the list
  // empty for a second read.
  if (v->streamed && streamed_) {
    if (!streamed_->error_.empty()) return fail(key, streamed_->error_);
    out = std::move(streamed_->items_);
    return true;
  }
  std::vector<exporting::ExportItem> items(v->items.size());
  for (std::size_t i = 0; i < v->items.size(); ++i) {
    // Uses the same item decoder and index wording as the streamed path, so a bad item gives the
    // same message either way.
    if (auto reason = decode_item(v->items[i], items[i])) return fail(key, at_index(*reason, i));
  }
  out = std::move(items);
  return true;
}

bool ArgsDecoder::optional_labels(std::string_view key, std::optional<exporting::XlsxLabels>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = optional(key);
  if (!v) {
    out.reset();
    return true;
  }
  exporting::XlsxLabels labels;
  if (auto reason = decode_labels(*v, labels)) return fail(key, *reason);
  out = std::move(labels);
  return true;
}

// The callback sees only a value that is present and not null, and returns a reason or nothing.
// When the key is absent it is not called, so whatever it would have set keeps its earlier value.
bool ArgsDecoder::optional_value(std::string_view key,
                                 const std::function<std::optional<std::string>(JsonNode&)>& read) {
  if (!error_.empty()) return false;
  JsonNode* v = optional(key);
  if (!v) return true;
  if (auto reason = read(*v)) return fail(key, *reason);
  return true;
}

}  // namespace corvane::calls

namespace corvane::calls {
namespace {

// One entry of history_restore: every field once, of its kind; the reason when it is not one.
std::optional<std::string> decode_history_entry(JsonNode& value, history::Entry& out) {
  if (value.kind != Kind::Object) return mismatch(value, "a history entry object");
  std::string uploaded_at;
  // Fields that are plain strings, each with its destination. uploadedAt goes to a local because
  // it still has to be parsed after the loop.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"filePath", &out.file_path},   {"fileName", &out.file_name},   {"uploadedAt", &uploaded_at},
      {"account", &out.account},      {"apiHost", &out.api_host},     {"viewerUrl", &out.viewer_url},
      {"directUrl", &out.direct_url}, {"mediumUrl", &out.medium_url}, {"thumbUrl", &out.thumb_url},
  };
  // These views point at the keys in the tree. They stay valid because only the members' texts are
  // moved out, never the keys.
  std::vector<std::string_view> seen;
  for (auto& [key, member] : value.members) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return "duplicate field `" + key + "`";
    if (key == "id") {
      if (auto reason = read_signed(member, out.id)) return "field `id`: " + *reason;
      // Ids start at 1, so 0 and negative numbers are refused even though they are readable
      // integers.
      if (out.id < 1) return "field `id`: invalid value: " + describe_found(member) + ", expected a positive integer";
    } else if (key == "size") {
      if (member.kind != Kind::Unsigned) return "field `size`: " + mismatch(member, "a 64-bit unsigned integer");
      out.size = member.unsigned_value;
    } else if (key == "albumId") {
      if (member.kind == Kind::String) {
        out.album_id = std::move(member.text);
      } else if (member.kind != Kind::Null) {
        return "field `albumId`: " + mismatch(member, "a string or null");
      }
    } else if (key == "deleteUrl") {
      if (member.kind == Kind::String) {
        out.delete_url = std::move(member.text);
      } else if (member.kind != Kind::Null) {
        return "field `deleteUrl`: " + mismatch(member, "a string or null");
      }
    } else if (key == "expiresAt") {
      if (member.kind == Kind::String) {
        const std::optional<std::int64_t> at = history::parse_iso_utc(member.text);
        if (!at) {
          return "field `expiresAt`: invalid value: " + quote_text(member.text) +
                 ", expected a time like \"2026-12-19T05:30:00Z\" or null";
        }
        out.expires_at = *at;
      } else if (member.kind != Kind::Null) {
        return "field `expiresAt`: " + mismatch(member, "a string or null");
      }
    } else {
      // A structured binding cannot be captured before C++20 in every compiler we build with.
      const std::string_view name = key;
      const auto* text =
          std::find_if(std::begin(texts), std::end(texts), [&](const auto& t) { return t.first == name; });
      // Skips an unknown key before it is marked as seen, so repeats of it pass too.
      if (text == std::end(texts)) continue;
      if (member.kind != Kind::String) return "field `" + key + "`: " + mismatch(member, "a string");
      *text->second = std::move(member.text);
    }
    seen.push_back(key);
  }
  // deleteUrl and expiresAt are not in this list, so an entry without them is accepted. albumId
  // must be present, though it may be null.
  for (std::string_view key : {"id", "filePath", "fileName", "size", "uploadedAt", "account", "apiHost", "albumId",
                               "viewerUrl", "directUrl", "mediumUrl", "thumbUrl"}) {
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) return "missing field `" + std::string(key) + "`";
  }
  // Parsed only after the check above, so an absent time is reported as a missing field and not as
  // an invalid value.
  const std::optional<std::int64_t> when = history::parse_iso_utc(uploaded_at);
  if (!when)
    return "field `uploadedAt`: invalid value: " + quote_text(uploaded_at) +
           ", expected a time like \"2026-12-19T05:30:00Z\"";
  out.uploaded_at = *when;
  return std::nullopt;
}

}  // namespace

bool ArgsDecoder::history_entries(std::string_view key, std::vector<history::Entry>& out) {
  if (!error_.empty()) return false;
  JsonNode* v = required(key);
  if (!v) return false;
  if (v->kind != Kind::Array) return fail(key, mismatch(*v, "a sequence"));
  // All or nothing: one bad entry leaves the output untouched, so the caller does not receive part
  // of a list.
  std::vector<history::Entry> entries(v->items.size());
  for (std::size_t i = 0; i < v->items.size(); ++i) {
    if (auto reason = decode_history_entry(v->items[i], entries[i])) return fail(key, at_index(*reason, i));
  }
  out = std::move(entries);
  return true;
}

}  // namespace corvane::calls

namespace corvane::calls {

bool ArgsDecoder::optional_prepare(std::string_view key, std::optional<prepare::Options>& out) {
  if (!error_.empty()) return false;
  // Cleared first, so an absent argument or a later failure leaves no earlier options behind.
  out.reset();
  JsonNode* v = optional(key);
  if (!v) return true;
  if (v->kind != Kind::Object) return fail(key, mismatch(*v, "a preparation object"));
  prepare::Options o;
  for (const char* name : {"removeLocation", "removeMetadata"}) {
    JsonNode* f = v->find(name);
    // A null field counts as absent and keeps the default. Keys not looked up here are ignored.
    if (!f || f->kind == Kind::Null) continue;
    if (f->kind != Kind::Boolean) return fail(key, "field `" + std::string(name) + "`: " + mismatch(*f, "a boolean"));
    (std::string_view(name) == "removeLocation" ? o.remove_location : o.remove_metadata) = f->boolean;
  }
  for (const char* name : {"maxEdge", "maxBytes"}) {
    JsonNode* f = v->find(name);
    if (!f || f->kind == Kind::Null) continue;
    constexpr std::string_view kExpected = "a positive integer or null";
    if (f->kind != Kind::Unsigned || f->unsigned_value == 0) {
      // A number of the wrong size is called an invalid value, anything else an invalid type: 0
      // gives "invalid value: integer `0`", while "5" in quotes is reported as a string.
      const std::string reason = f->kind == Kind::Unsigned || f->kind == Kind::Integer
                                     ? "invalid value: " + describe_found(*f) + ", expected " + std::string(kExpected)
                                     : mismatch(*f, kExpected);
      return fail(key, "field `" + std::string(name) + "`: " + reason);
    }
    (std::string_view(name) == "maxEdge" ? o.max_edge : o.max_bytes) = f->unsigned_value;
  }
  // An object for which any() is false leaves the output empty, the same result as giving no
  // argument.
  if (o.any()) out = o;
  return true;
}

}  // namespace corvane::calls
