#include "exporting/cell_text.h"

#include <algorithm>

#include "exporting/char_widths.h"

namespace corvane::exporting::detail {

namespace {

constexpr std::uint32_t kDefaultPixels = 8;   // a letter the table lacks: an average Latin width
constexpr std::uint32_t kWidePixels = 15;     // CJK and emoji, drawn by a fallback font at full em
constexpr std::uint32_t kMaxDigitPixels = 7;  // the default font's digit width: one unit of column width
constexpr std::uint32_t kMarginPixels = 7;
constexpr std::uint32_t kCellPaddingPixels = 5;  // the writer adds this to every width it is given
constexpr double kMaxColumnWidth = 255.0;

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

bool is_zero_width(char32_t c) {
  return c < 0x20 || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0xFEFF ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

std::uint32_t pixels_of(char32_t c, const std::uint8_t* table) {
  if (c >= kWidthTableFirst && c - kWidthTableFirst < kWidthTableSize) {
    const std::uint8_t w = table[c - kWidthTableFirst];
    if (w != 0 || (c >= 0x300 && c <= 0x36F)) return w;  // combining marks take no room
    return kDefaultPixels;
  }
  if (is_zero_width(c)) return 0;
  return is_wide(c) ? kWidePixels : kDefaultPixels;
}

}  // namespace

TextMeasure measure_text(std::string_view text, bool bold) {
  const std::uint8_t* table = bold ? kBoldWidths : kRegularWidths;
  TextMeasure m;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    char32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      // A stray continuation byte: not a character of its own.
      ++p;
      continue;
    }
    len = std::min<std::size_t>(len, static_cast<std::size_t>(end - p));
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
    p += len;
    ++m.chars;
    m.pixels += pixels_of(c, table);
  }
  return m;
}

double column_width_for(std::uint32_t pixels) {
  const double width = static_cast<double>(pixels + kMarginPixels - kCellPaddingPixels) / kMaxDigitPixels;
  return std::min(width, kMaxColumnWidth);
}

}  // namespace corvane::exporting::detail
