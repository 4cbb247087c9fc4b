// Decoding a command's arguments object key by key: each getter reads one
// argument of one kind, and the first that fails records the call's error
// text ("invalid args `KEY` for command `NAME`: REASON") and stops the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json_tree.h"
#include "exporting/export_xlsx.h"

namespace corvane::bridge {

class ArgsDecoder {
 public:
  // `args` is the call's arguments; anything but an object has no keys.
  ArgsDecoder(std::string_view command, const JsonNode& args) : command_(command), args_(args) {}

  // Each returns false once any argument has failed, so calls chain with &&.
  bool text(std::string_view key, std::string& out);
  bool optional_text(std::string_view key, std::optional<std::string>& out);
  bool optional_boolean(std::string_view key, std::optional<bool>& out);
  bool unsigned_integer(std::string_view key, std::uint64_t& out);
  bool text_array(std::string_view key, std::vector<std::string>& out);
  bool export_items(std::string_view key, std::vector<exporting::ExportItem>& out);
  bool optional_labels(std::string_view key, std::optional<exporting::XlsxLabels>& out);

  // The full error text of the first failure; empty while none failed.
  const std::string& error() const { return error_; }

 private:
  // The value under `key`, or null when it is missing (which records the error).
  const JsonNode* required(std::string_view key);
  const JsonNode* optional(std::string_view key) const;
  bool fail(std::string_view key, const std::string& reason);

  std::string command_;
  const JsonNode& args_;
  std::string error_;
};

// How a JSON reader names a value it did not expect: `integer `3``, `string "x"`, `sequence`...
std::string describe_found(const JsonNode& value);

}  // namespace corvane::bridge
