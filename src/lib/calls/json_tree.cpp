/*
 * Reads JSON text by recursive descent, either into a JsonNode tree or merely to check it. One
 * cursor moves through the text; each reading step leaves it just past what it consumed and
 * returns false on failure, with the reason kept in the reader until read wraps it as a
 * bad-arguments failure. Elements of one chosen top-level array can go to a sink instead of the
 * tree. Checking runs the same grammar with the tree switched off, so both agree on what is valid.
 */
#include "calls/json_tree.h"

#include <cstring>

#include "text/utf8.h"

namespace corvane::calls {
namespace {

// Nesting is recursion here, so this bounds the stack. The root is at depth 0: 256 nested arrays
// pass, and the 257th, at depth 256, is refused.
constexpr std::size_t kMaxDepth = 256;

// A strict reader of one JSON text (RFC 8259): UTF-8 checked as it is read, a
// lone surrogate escape refused, a number kept as written when it is no 64-bit
// integer. Runs of plain text are copied whole, so a long argument list reads fast.
class Reader {
 public:
  // `keep`: build the tree; otherwise each value is dropped once read, so checking a long text costs no memory.
  Reader(std::string_view text, const ElementSink* sink, std::size_t max_depth = kMaxDepth, bool keep = true)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        sink_(sink),
        max_depth_(max_depth),
        keep_(keep) {}

  // A text that is not one JSON value is the caller's fault: bad arguments.
  Result<JsonNode> read() {
    const std::string_view text(begin_, static_cast<std::size_t>(end_ - begin_));
    if (text.starts_with("\xEF\xBB\xBF")) return refused("a byte order mark is not allowed");
    if (std::memchr(begin_, '\0', text.size())) return refused("a NUL byte is not allowed");
    JsonNode root;
    skip_space();
    if (!value(root, 0)) return refused(std::move(error_));
    skip_space();
    // The value must be the whole text: "1 2" fails at column 3.
    if (!at_end()) {
      fail("unexpected text after the value");
      return refused(std::move(error_));
    }
    return root;
  }

 private:
  static Failure refused(std::string why) { return corvane::fail(ErrorKind::bad_arguments, std::move(why)); }

  bool at_end() const { return p_ == end_; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Records the first failure with where it happened, counted in lines and bytes from 1.
  bool fail(std::string_view reason) {
    if (!error_.empty()) return false;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* c = begin_; c < p_; ++c) {
      if (*c == '\n') {
        ++line;
        line_start = c + 1;
      }
    }
    error_ = "parse error at line " + std::to_string(line) + ", column " +
             std::to_string(static_cast<std::size_t>(p_ - line_start) + 1) + ": " + std::string(reason);
    return false;
  }

  // Expects leading space to be skipped already and picks the reader from the first byte. Space
  // after the value is left to the caller.
  bool value(JsonNode& out, std::size_t depth) {
    if (at_end()) return fail("unexpected end of input; expected a value");
    switch (*p_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth, false);
      case '"':
        out.kind = JsonNode::Kind::String;
        return string(out.text);
      case 't':
        return literal("true", out, JsonNode::Kind::Boolean, true);
      case 'f':
        return literal("false", out, JsonNode::Kind::Boolean, false);
      case 'n':
        return literal("null", out, JsonNode::Kind::Null, false);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(out);
        return fail("invalid literal");
    }
  }

  // The length is compared first so that memcmp stays inside the text. What follows the word is
  // not looked at: in "nullx" the word is accepted and the caller then refuses the x.
  bool literal(std::string_view word, JsonNode& out, JsonNode::Kind kind, bool flag) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return fail("invalid literal");
    p_ += word.size();
    out.kind = kind;
    out.boolean = flag;
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(JsonNode& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (at_end() || !digit(*p_)) return fail("invalid number; expected a digit");
    // A leading zero stands alone, so "012" reads as 0 and the caller refuses the 1 that follows.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    // A fraction or an exponent makes the number a Float kept as text, even where its value is
    // whole, as in 1.0 or 1e2.
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (at_end() || !digit(*p_)) return fail("invalid number; expected a digit after the decimal point");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (at_end() || !digit(*p_)) return fail("invalid number; expected a digit in the exponent");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (whole) {
      // Accumulated as a magnitude; a text past 64 bits reads as a number kept as written.
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* c = start + (negative ? 1 : 0); c < p_ && fits; ++c) {
        const std::uint64_t d = static_cast<std::uint64_t>(*c - '0');
        // Asks whether magnitude * 10 + d would pass the maximum without computing it. For
        // 18446744073709551615 the last step compares 1844674407370955161 with the same number and
        // fits; with a final 6 the limit is one lower and it does not.
        if (magnitude > (UINT64_MAX - d) / 10)
          fits = false;
        else
          magnitude = magnitude * 10 + d;
      }
      if (fits && !negative) {
        out.kind = JsonNode::Kind::Unsigned;
        out.unsigned_value = magnitude;
        return true;
      }
      // Stored as unsigned zero, which keeps Kind::Integer strictly negative. The value itself is
      // not set, so `out` must be a fresh node.
      if (fits && magnitude == 0) {  // -0
        out.kind = JsonNode::Kind::Unsigned;
        return true;
      }
      // The negative range reaches one further than the positive. For -9223372036854775808 the
      // magnitude does not fit a signed integer to be negated, so INT64_MIN is chosen outright;
      // one lower falls through to Float.
      if (fits && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out.kind = JsonNode::Kind::Integer;
        out.integer =
            magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    out.kind = JsonNode::Kind::Float;
    out.text.assign(start, p_);
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\\u".
  bool hex4(unsigned& out) {
    // Checked before p_[i] is read. The cursor moves only once all four digits are good, so an
    // error points at the first of them.
    if (end_ - p_ < 4) return fail("invalid string; '\\u' must be followed by 4 hex digits");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(p_[i]);
      if (v < 0) return fail("invalid string; '\\u' must be followed by 4 hex digits");
      out = out * 16 + static_cast<unsigned>(v);
    }
    p_ += 4;
    return true;
  }

  // Reads values and member names alike, with the cursor on the opening quote. Each round copies a
  // plain run, then handles the one byte that ended it: the closing quote, an escape, a UTF-8
  // sequence or an error.
  bool string(std::string& out) {
    ++p_;  // the opening quote
    out.clear();
    for (;;) {
      // A run of plain ASCII goes in one copy.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (at_end()) return fail("invalid string; missing closing quote");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("invalid string; control characters must be escaped");
      if (c >= 0x80) {
        // A length of 0 means ill-formed; otherwise the sequence is copied unchanged, so `out`
        // receives no broken UTF-8 from here.
        const std::size_t n = text::utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (n == 0) return fail("invalid string; ill-formed UTF-8 byte");
        out.append(p_, n);
        p_ += n;
        continue;
      }
      ++p_;  // the backslash
      if (at_end()) return fail("invalid string; missing closing quote");
      const char e = *p_++;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("invalid string; surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
              return fail("invalid string; surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            p_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return fail("invalid string; surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          // Steps back so that the reported column is that of the character after the backslash.
          --p_;
          return fail("invalid string; forbidden character after backslash");
      }
    }
  }

  // Shared entry of arrays and objects: tests the depth before going deeper, then consumes the
  // bracket and any space. The depth error is set directly and carries no position.
  bool open(std::size_t depth) {
    if (depth >= max_depth_) {
      if (error_.empty()) error_ = "nesting deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    ++p_;
    skip_space();
    return true;
  }

  // After a member or element: true with more to come, false at the closing bracket or on a failure.
  bool next(char close, bool& more) {
    skip_space();
    if (at_end()) return fail("unexpected end of input");
    // After a comma the callers' loops demand another item, so a trailing comma as in [1,] is
    // refused.
    if (*p_ == ',') {
      ++p_;
      skip_space();
      more = true;
      return true;
    }
    if (*p_ == close) {
      ++p_;
      more = false;
      return true;
    }
    return fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  }

  bool object(JsonNode& out, std::size_t depth) {
    out.kind = JsonNode::Kind::Object;
    if (!open(depth)) return false;
    if (!at_end() && *p_ == '}') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      if (at_end() || *p_ != '"') return fail("expected a member name in quotes");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_end() || *p_ != ':') return fail("expected ':' after a member name");
      ++p_;
      skip_space();
      // The sink takes the array under its key in the top-level object.
      const bool streams = sink_ && depth == 0 && key == sink_->key && !at_end() && *p_ == '[';
      // Receives the value when no tree is kept and is freed at the end of the round.
      JsonNode dropped;
      if (keep_) out.members.emplace_back(std::move(key), JsonNode{});
      // The reference stays valid through the nested read, which adds to the member's own children
      // and not to `out.members`.
      JsonNode& member = keep_ ? out.members.back().second : dropped;
      // array() is entered directly only after the '[' was seen. A value of another kind under the
      // sink's key goes into the tree as usual.
      if (!(streams ? array(member, depth + 1, true) : value(member, depth + 1))) return false;
      if (!next('}', more)) return false;
    }
    return true;
  }

  bool array(JsonNode& out, std::size_t depth, bool streamed) {
    out.kind = JsonNode::Kind::Array;
    if (!open(depth)) return false;
    if (streamed) {
      out.streamed = true;
      // Also called for an empty array, so the sink learns that the key was present and can drop
      // what an earlier repeat delivered.
      sink_->begin();
    }
    if (!at_end() && *p_ == ']') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      if (streamed) {
        JsonNode element;
        if (!value(element, depth + 1)) return false;
        // Handed over before the separator after it is checked: [1 2] delivers 1 and then fails.
        sink_->element(std::move(element));
      } else if (!keep_) {
        JsonNode dropped;
        if (!value(dropped, depth + 1)) return false;
      } else {
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
      }
      if (!next(']', more)) return false;
    }
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  // Borrowed and possibly null; it must outlive the read.
  const ElementSink* sink_;
  std::size_t max_depth_;
  bool keep_;
  // Empty means no failure so far, which fail() and open() rely on to keep the first one.
  std::string error_;
};

}  // namespace

const JsonNode* JsonNode::find(std::string_view key) const {
  // Searched from the back so that the last of repeated keys wins: {"a":1,"a":2} gives 2. Nodes
  // that are not objects have no members and give null.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

JsonNode* JsonNode::find(std::string_view key) {
  // Casting const away is allowed because this overload is called on a node that is not const.
  return const_cast<JsonNode*>(static_cast<const JsonNode&>(*this).find(key));
}

Result<JsonNode> parse_json_tree(std::string_view text, const ElementSink* sink) { return Reader(text, sink).read(); }

// Scalars do not count as a level, so a `max_depth` of 0 admits only those, and 1 admits a flat
// array or object.
Status check_json_text(std::string_view text, std::size_t max_depth) {
  auto read = Reader(text, nullptr, max_depth, /*keep=*/false).read();
  if (!read) return fail(std::move(read).error());
  return done();
}

}  // namespace corvane::calls
