// The workbook format's own escape for characters an XML part cannot carry:
// `_xHHHH_` stands for the character U+HHHH, and `_x005F_` for a literal "_" that
// would otherwise start such an escape.
#pragma once

#include <string>
#include <string_view>

namespace corvane::exporting::detail {

// `text` as the sheet must hold it: the characters XML 1.0 forbids (NUL and the other
// C0 controls but tab and line feed, U+FFFE, U+FFFF), the carriage return (which an
// XML reader would turn into a line feed) and any "_" that would be read as the start
// of an escape are written as escapes. The result holds no NUL.
std::string escape_cell_text(std::string_view text);

// The inverse, as a reader of the format decodes a cell.
std::string unescape_cell_text(std::string_view text);

}  // namespace corvane::exporting::detail
