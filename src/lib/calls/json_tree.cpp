#include "calls/json_tree.h"

#include <nlohmann/json.hpp>

#include "text/json_input.h"

namespace corvane::calls {
namespace {

constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMoveTextFrom = 4096;

class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(const std::vector<text::WideNumber>& wide, const ElementSink* sink) : wide_(wide), sink_(sink) {}

  JsonNode root;
  std::string error;

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Boolean;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    ++numbers_;
    JsonNode n;
    if (v >= 0) {
      n.kind = JsonNode::Kind::Unsigned;
      n.unsigned_value = static_cast<std::uint64_t>(v);
    } else {
      n.kind = JsonNode::Kind::Integer;
      n.integer = v;
    }
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    ++numbers_;
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_value = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t, const string_t& source) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    // A number past double's range reached the parser as 0e0; its own text is kept.
    if (next_wide_ < wide_.size() && wide_[next_wide_].ordinal == numbers_) {
      n.text = std::string(wide_[next_wide_++].source);
    } else {
      n.text = source;
    }
    ++numbers_;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    // A short text is copied: the copy is exactly its size and the lexer keeps its buffer.
    if (v.size() < kMoveTextFrom) {
      n.text.assign(v);
    } else {
      n.text = std::move(v);
    }
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
  bool key(string_t& k) override {
    pending_key_.assign(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // Drops the library's "[json.exception.parse_error.101] " tag.
    if (const auto tag_end = what.find("] "); !what.empty() && what.front() == '[' && tag_end != what.npos)
      what.remove_prefix(tag_end + 2);
    return fail(std::string(what));
  }

 private:
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  // Places a finished value in the innermost open container (or as the root)
  // and returns where it now lives.
  JsonNode* place(JsonNode&& n) {
    if (open_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode& parent = *open_.back();
    if (&parent == streaming_) {
      // An element of the streamed array: a container is built apart until it closes.
      if (n.kind == JsonNode::Kind::Array || n.kind == JsonNode::Kind::Object) {
        element_ = std::move(n);
        return &element_;
      }
      sink_->element(std::move(n));
      return nullptr;
    }
    if (parent.kind == JsonNode::Kind::Array) {
      parent.items.push_back(std::move(n));
      return &parent.items.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(n));
    pending_key_.clear();
    return &parent.members.back().second;
  }

  bool add(JsonNode&& n) {
    place(std::move(n));
    return true;
  }

  bool open(JsonNode::Kind kind) {
    if (open_.size() >= kMaxDepth) return fail("nesting deeper than 256 levels");
    JsonNode n;
    n.kind = kind;
    const bool streams = sink_ && kind == JsonNode::Kind::Array && open_.size() == 1 &&
                         open_.back()->kind == JsonNode::Kind::Object && pending_key_ == sink_->key;
    // Only the innermost container grows while it is open, so this pointer stays valid.
    JsonNode* placed = place(std::move(n));
    open_.push_back(placed);
    if (streams) {
      placed->streamed = true;
      streaming_ = placed;
      sink_->begin();
    }
    return true;
  }

  bool close() {
    JsonNode* closed = open_.back();
    open_.pop_back();
    if (closed == &element_) {
      sink_->element(std::move(element_));
      element_ = JsonNode{};
    } else if (closed == streaming_) {
      streaming_ = nullptr;
    }
    return true;
  }

  std::vector<JsonNode*> open_;
  std::string pending_key_;
  const std::vector<text::WideNumber>& wide_;
  std::size_t next_wide_ = 0;
  std::size_t numbers_ = 0;  // numbers met so far
  const ElementSink* sink_;
  JsonNode* streaming_ = nullptr;  // the streamed array while it is open
  JsonNode element_;               // the streamed array's element being built, when it is a container
};

}  // namespace

const JsonNode* JsonNode::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

JsonNode* JsonNode::find(std::string_view key) {
  return const_cast<JsonNode*>(static_cast<const JsonNode&>(*this).find(key));
}

std::variant<JsonNode, std::string> parse_json_tree(std::string_view text, const ElementSink* sink) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::string("a byte order mark is not allowed");
  const std::optional<text::JsonInput> input = text::prepare_json_input(text);
  if (!input) return std::string("a NUL byte is not allowed");
  TreeBuilder builder(input->wide_numbers(), sink);
  const bool ok =
      nlohmann::json::sax_parse(input->text(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok) return builder.error.empty() ? std::string("not valid JSON") : builder.error;
  return std::move(builder.root);
}

}  // namespace corvane::calls
