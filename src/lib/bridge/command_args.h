// The four commands' arguments as typed values, decoded from the call's JSON
// in the order of the command table; a failure is the call's error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/json_tree.h"
#include "exporting/export_xlsx.h"
#include "upload/upload_image.h"

namespace corvane::bridge {

struct ExpandArgs {
  std::vector<std::string> paths;
};

struct ExportTxtArgs {
  std::string path;
  std::string content;
};

struct ExportXlsxArgs {
  std::string path;
  std::string mode;
  std::uint64_t per_row = 0;
  std::vector<exporting::ExportItem> items;
  std::optional<exporting::XlsxLabels> labels;
  std::optional<bool> is_rtl;
};

template <typename T>
using Decoded = std::variant<T, std::string>;

Decoded<ExpandArgs> decode_expand_args(const JsonNode& args);
Decoded<upload::UploadArgs> decode_upload_args(const JsonNode& args);
Decoded<ExportTxtArgs> decode_export_txt_args(const JsonNode& args);
Decoded<ExportXlsxArgs> decode_export_xlsx_args(const JsonNode& args);

}  // namespace corvane::bridge
