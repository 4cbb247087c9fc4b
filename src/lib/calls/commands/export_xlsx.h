#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls/args_decoder.h"
#include "exporting/export_xlsx.h"

namespace corvane::calls {

struct ExportXlsxArgs {
  std::string path;
  std::string mode;
  std::uint64_t per_row = 0;
  std::vector<exporting::ExportItem> items;
  std::optional<exporting::XlsxLabels> labels;
  std::optional<bool> is_rtl;
};

// The arguments read from a tree; the command itself streams the items as the text is read, and
// the two readings agree.
bool decode_export_xlsx_args(ArgsDecoder& d, ExportXlsxArgs& a);

}  // namespace corvane::calls
