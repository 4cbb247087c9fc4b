// What the workbook needs to know of a cell's text before writing it: its length
// as the writer counts it, and its width in the default font for column fitting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::exporting::detail {

struct TextMeasure {
  std::size_t chars = 0;     // Unicode characters, as the writer's length limit counts
  std::uint32_t pixels = 0;  // advance width in Calibri 11 at 96 dpi
};

// `text` must be UTF-8 (what the JSON decoder delivers).
TextMeasure measure_text(std::string_view text, bool bold);

// The column width, in characters of the default font, that shows `pixels` of text
// with a margin, capped at the widest column a workbook allows.
double column_width_for(std::uint32_t pixels);

}  // namespace corvane::exporting::detail
