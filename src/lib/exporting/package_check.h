// Reading a finished workbook package back before it may replace anything: the writer
// does not notice when its scratch files fail to take data (a full disk), and would
// otherwise hand over a damaged or cut-short sheet as a success.
#pragma once

#include "exporting/cell_digest.h"
#include "result/result.h"

namespace corvane::exporting::detail {

inline constexpr char kSheetPart[] = "xl/worksheets/sheet1.xml";

// Done when every member of the ZIP package open at `fd` unpacks whole (sizes and
// checksums as its directory says), every XML part is well-formed, and, given
// `written`, the sheet's cells are exactly those; otherwise what is wrong.
Status check_package(int fd, const CellDigest* written = nullptr);

}  // namespace corvane::exporting::detail
