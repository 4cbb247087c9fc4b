// Reading a finished workbook package back to prove that every XML part in it is
// complete: the writer does not notice when its scratch files fail to take data,
// and would otherwise hand over a cut-short sheet as a success.
#pragma once

#include <optional>
#include <string>

namespace corvane::exporting::detail {

// Nothing when every part of the ZIP package open at `fd` ends with the closing tag
// of its root element; otherwise the description of what is wrong.
std::optional<std::string> check_package(int fd);

}  // namespace corvane::exporting::detail
