// A JSON value read so that nothing is lost to decoding: object members stay
// in document order with repeated keys kept, and a number keeps its source
// text when it does not fit a 64-bit integer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result/result.h"

namespace corvane::calls {

struct JsonNode {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  bool streamed = false;     // Kind::Array: its elements went to an ElementSink, not to `items`
  std::int64_t integer = 0;  // Kind::Integer: always negative
  std::uint64_t unsigned_value = 0;
  std::string text;  // Kind::String: the value; Kind::Float: the number as written
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  // Declared here and defaulted below the class: clang's library checks would
  // otherwise ask for std::pair<std::string, JsonNode> while JsonNode is incomplete.
  JsonNode();
  JsonNode(const JsonNode&);
  JsonNode(JsonNode&&) noexcept;
  JsonNode& operator=(const JsonNode&);
  JsonNode& operator=(JsonNode&&) noexcept;
  ~JsonNode();

  // The member's value, the last one where the key repeats; null when absent.
  const JsonNode* find(std::string_view key) const;
  JsonNode* find(std::string_view key);
};

inline JsonNode::JsonNode() = default;
inline JsonNode::JsonNode(const JsonNode&) = default;
inline JsonNode::JsonNode(JsonNode&&) noexcept = default;
inline JsonNode& JsonNode::operator=(const JsonNode&) = default;
inline JsonNode& JsonNode::operator=(JsonNode&&) noexcept = default;
inline JsonNode::~JsonNode() = default;

// Takes the elements of an array under one key of the top-level object as
// each is read, so that a long list never stands in the tree whole. The array
// stays in the tree, empty and marked `streamed`.
struct ElementSink {
  std::string_view key;
  std::function<void()> begin;              // such an array starts; a repeated key replaces the earlier one
  std::function<void(JsonNode&&)> element;  // one whole element, in order
};

// Reads one JSON text. A byte order mark, nesting deeper than 256 levels and
// anything after the value are refused; the error is a readable description.
// Elements go to `sink` as they are read, also when the text later turns out broken.
Result<JsonNode> parse_json_tree(std::string_view text, const ElementSink* sink = nullptr);

// Why `text` is not one JSON value as parse_json_tree reads it, allowing `max_depth`
// levels of nesting, as a failure; done when it is. Nothing is kept while it reads.
Status check_json_text(std::string_view text, std::size_t max_depth);

}  // namespace corvane::calls
