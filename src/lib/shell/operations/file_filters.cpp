/*
 * Turns the optional filter list of a dialog call from parsed JSON into FileFilter values.
 * decode_filters empties the caller's list and asks the decoder for the key; read_filters checks
 * the value and answers the first error found, or nullopt when the list is good.
 */
#include "shell/operations/file_filters.h"

#include <optional>
#include <string>

namespace corvane::shell {
namespace {

using calls::JsonNode;
using Kind = JsonNode::Kind;

// The texts are moved out of the JSON nodes, so v is spent after a successful read.
std::optional<std::string> read_filters(JsonNode& v, std::vector<FileFilter>& out) {
  using calls::at_index;
  using calls::mismatch;
  if (v.kind != Kind::Array) return mismatch(v, "a sequence");
  std::vector<FileFilter> filters(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    JsonNode& f = v.items[i];
    if (f.kind != Kind::Object) return at_index(mismatch(f, "a filter object"), i);
    JsonNode* name = f.find("name");
    JsonNode* extensions = f.find("extensions");
    if (!name) return at_index("missing field `name`", i);
    if (name->kind != Kind::String) return at_index(mismatch(*name, "a string"), i);
    if (!extensions) return at_index("missing field `extensions`", i);
    if (extensions->kind != Kind::Array) return at_index(mismatch(*extensions, "a sequence"), i);
    filters[i].name = std::move(name->text);
    for (JsonNode& e : extensions->items) {
      if (e.kind != Kind::String) return at_index(mismatch(e, "a string"), i);
      filters[i].extensions.push_back(std::move(e.text));
    }
  }
  // Assigned only after the whole sequence has passed: a bad entry 2 leaves out as it was, though
  // entries 0 and 1 were read.
  out = std::move(filters);
  return std::nullopt;
}

}  // namespace

bool decode_filters(calls::ArgsDecoder& d, std::string_view key, std::vector<FileFilter>& out) {
  out.clear();
  return d.optional_value(key, [&out](JsonNode& v) { return read_filters(v, out); });
}

}  // namespace corvane::shell
