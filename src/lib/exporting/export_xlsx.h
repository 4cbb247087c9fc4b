// export_xlsx: result lines written into a one-sheet workbook, vertical or horizontal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"

namespace corvane::exporting {

struct ExportItem {
  std::string file_name;
  std::string url;
};

struct XlsxLabels {
  std::string file_name;
  std::string file_stem;
  std::string result;
  std::string image_prefix;
};

// Fails with a text saying why: local_file for a file that could not be written, bad_arguments
// for items the workbook cannot hold.
Status export_xlsx(const std::string& path, const std::string& mode, std::uint64_t per_row,
                   const std::vector<ExportItem>& items, const std::optional<XlsxLabels>& labels,
                   std::optional<bool> is_rtl);

}  // namespace corvane::exporting
