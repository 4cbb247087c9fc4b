// export_xlsx: result lines written into a one-sheet workbook, vertical or horizontal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Nothing on success, otherwise the error text.
std::optional<std::string> export_xlsx(const std::string& path, const std::string& mode, std::uint64_t per_row,
                                       const std::vector<ExportItem>& items, const std::optional<XlsxLabels>& labels,
                                       std::optional<bool> is_rtl);

}  // namespace corvane::exporting
