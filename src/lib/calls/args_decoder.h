// Decoding a call's arguments object key by key: each getter reads one
// argument of one kind, and the first that fails records the call's error
// text ("invalid args `KEY` for command `NAME`: REASON") and stops the rest.
// Texts are moved out of the tree, which the decoder therefore takes by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/json_tree.h"
#include "exporting/export_xlsx.h"
#include "history/store.h"
#include "prepare/prepare_image.h"

namespace corvane::calls {

// An export's items decoded while the arguments are read (see ElementSink):
// each element becomes an ExportItem at once, or records the first failure.
class StreamedItems {
 public:
  explicit StreamedItems(std::string_view key);
  StreamedItems(const StreamedItems&) = delete;  // the sink refers to this object
  StreamedItems& operator=(const StreamedItems&) = delete;
  const ElementSink& sink() const { return sink_; }

 private:
  friend class ArgsDecoder;
  ElementSink sink_;
  std::vector<exporting::ExportItem> items_;
  std::string error_;  // the reason, with its index, of the first element that failed
};

class ArgsDecoder {
 public:
  // `args` is the call's arguments; anything but an object has no keys. `kind`
  // names what is called in error texts: "command" or "operation".
  ArgsDecoder(std::string_view kind, std::string_view name, JsonNode& args) : kind_(kind), name_(name), args_(args) {}

  // Each returns false once any argument has failed, so calls chain with &&.
  bool text(std::string_view key, std::string& out);
  bool optional_text(std::string_view key, std::optional<std::string>& out);
  bool optional_boolean(std::string_view key, std::optional<bool>& out);
  bool unsigned_integer(std::string_view key, std::uint64_t& out);
  // A whole number from `min` to `max`.
  bool integer_in_range(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t& out);
  bool optional_integer(std::string_view key, std::optional<std::int64_t>& out);
  bool integer_array(std::string_view key, std::vector<std::int64_t>& out);
  bool text_array(std::string_view key, std::vector<std::string>& out);
  bool export_items(std::string_view key, std::vector<exporting::ExportItem>& out);
  bool optional_labels(std::string_view key, std::optional<exporting::XlsxLabels>& out);
  // A value of a kind the caller reads itself: `read` gives the reason it fails. Missing or null:
  // `read` is not called.
  bool optional_value(std::string_view key, const std::function<std::optional<std::string>(JsonNode&)>& read);
  // An array of history entries as history_query answers them: `id` (positive), `size`, the texts,
  // `uploadedAt` as that answer writes it and `albumId` text or null, `deleteUrl` and `expiresAt` text or
  // null when present; `folder` and other keys are not read.
  bool history_entries(std::string_view key, std::vector<history::Entry>& out);
  // {removeLocation?, removeMetadata?, maxEdge?, maxBytes?}: booleans and positive integers or null;
  // missing or null is no preparation at all.
  bool optional_prepare(std::string_view key, std::optional<prepare::Options>& out);

  // The full error text of the first failure; empty while none failed.
  const std::string& error() const { return error_; }

 private:
  // The value under `key`, or null when it is missing (which records the error).
  JsonNode* required(std::string_view key);
  JsonNode* optional(std::string_view key);
  bool fail(std::string_view key, const std::string& reason);

 public:
  // Where export_items finds an array the reader streamed.
  void use_streamed(StreamedItems* streamed) { streamed_ = streamed; }

 private:
  StreamedItems* streamed_ = nullptr;

  std::string_view kind_;
  std::string name_;
  JsonNode& args_;
  std::string error_;
};

// Optional texts and booleans that read as a plain value: absent is `fallback`, or false.
inline bool optional_text_or(ArgsDecoder& d, std::string_view key, std::string& out, std::string_view fallback = {}) {
  std::optional<std::string> v;
  if (!d.optional_text(key, v)) return false;
  out = v ? std::move(*v) : std::string(fallback);
  return true;
}

inline bool optional_flag(ArgsDecoder& d, std::string_view key, bool& out) {
  std::optional<bool> v;
  if (!d.optional_boolean(key, v)) return false;
  out = v.value_or(false);
  return true;
}

// How a JSON reader names a value it did not expect: `integer `3``, `string "x"`, `sequence`...
std::string describe_found(const JsonNode& value);
// "invalid type: FOUND, expected EXPECTED".
std::string mismatch(const JsonNode& found, std::string_view expected);
// The reason of an array's element: "REASON at index I".
std::string at_index(const std::string& reason, std::size_t i);

}  // namespace corvane::calls
