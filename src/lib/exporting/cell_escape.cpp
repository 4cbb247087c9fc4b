#include "exporting/cell_escape.h"

#include <cstdint>

#include "text/ascii.h"
#include "text/utf8.h"

namespace corvane::exporting::detail {

namespace {

constexpr std::size_t kEscapeSize = 7;  // "_x" + four hex digits + "_"

// "_x" and four hex digits at `at`: the part an escape and a literal share.
bool has_escape_head(std::string_view s, std::size_t at) {
  if (s.size() - at < kEscapeSize - 1 || s[at] != '_' || s[at + 1] != 'x') return false;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (text::hex_value(s[i]) < 0) return false;
  }
  return true;
}

bool must_escape_byte(unsigned char b) { return (b < 0x20 && b != '\t' && b != '\n'); }

// U+FFFE and U+FFFF are EF BF BE and EF BF BF.
bool is_noncharacter_at(std::string_view s, std::size_t at) {
  return s.size() - at >= 3 && static_cast<unsigned char>(s[at]) == 0xEF &&
         static_cast<unsigned char>(s[at + 1]) == 0xBF && (static_cast<unsigned char>(s[at + 2]) & 0xFE) == 0xBE;
}

bool starts_escaped(std::string_view s, std::size_t at) {
  return at < s.size() &&
         (s[at] == '_' || must_escape_byte(static_cast<unsigned char>(s[at])) || is_noncharacter_at(s, at));
}

void append_escape(std::string& out, std::uint32_t code) {
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += text::kHexUpper[(code >> shift) & 0xF];
  out += '_';
}

}  // namespace

std::string escape_cell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (must_escape_byte(b)) {
      append_escape(out, b);
    } else if (is_noncharacter_at(text, i)) {
      append_escape(out, 0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 0x01));
      i += 2;
    } else if (has_escape_head(text, i) && starts_escaped(text, i + kEscapeSize - 1)) {
      // Whatever follows the four digits would close an escape once written: an
      // underscore, or the underscore that starts the next escape.
      append_escape(out, '_');
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string unescape_cell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (has_escape_head(text, i) && text[i + kEscapeSize - 1] == '_') {
      std::uint32_t code = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k)
        code = (code << 4) | static_cast<std::uint32_t>(text::hex_value(text[k]));
      text::append_utf8(out, static_cast<char32_t>(code));
      i += kEscapeSize;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace corvane::exporting::detail
