// export_txt: the page's text written to a file byte for byte.
#pragma once

#include <optional>
#include <string>

namespace corvane::exporting {

// Nothing on success, otherwise the error text ("Failed to save TXT: ...").
std::optional<std::string> export_txt(const std::string& path, const std::string& content);

}  // namespace corvane::exporting
