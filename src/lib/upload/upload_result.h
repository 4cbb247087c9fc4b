// UploadResult: what upload_image answers for every upload, written as a
// compact JSON object with all eight members in a fixed order.
#pragma once

#include <optional>
#include <string>

namespace corvane::upload {

struct UploadResult {
  std::string file_path;
  std::string file_name;
  bool success = false;
  std::optional<std::string> url;
  std::optional<std::string> url_viewer;
  std::optional<std::string> medium_url;
  std::optional<std::string> thumb_url;
  std::optional<std::string> error;
};

// {"filePath":..,"fileName":..,"success":..,"url":..,"urlViewer":..,"mediumUrl":..,"thumbUrl":..,"error":..}
std::string to_json_text(const UploadResult& result);

// A failed upload: the four addresses null, `error` set.
UploadResult failed_result(std::string file_path, std::string file_name, std::string error);

}  // namespace corvane::upload
