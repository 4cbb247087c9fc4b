// Character widths of the workbook's default font (Calibri 11), in pixels, used to
// fit column widths to their texts the way a spreadsheet's own autofit would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::exporting::detail {

inline constexpr char32_t kWidthTableFirst = 0x20;
inline constexpr std::size_t kWidthTableSize = 0x530 - 0x20;

extern const std::uint8_t kRegularWidths[kWidthTableSize];
extern const std::uint8_t kBoldWidths[kWidthTableSize];

}  // namespace corvane::exporting::detail
