// export_txt: the page's text written to a file byte for byte.
#pragma once

#include <optional>
#include <string>

#include "result/result.h"

namespace corvane::exporting {

// Fails with the error text ("Failed to save TXT: ..."), of kind local_file.
Status export_txt(const std::string& path, const std::string& content);

}  // namespace corvane::exporting
