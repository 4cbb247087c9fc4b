// UploadResult: what upload_image answers for every upload, written as a
// compact JSON object with all eight members in a fixed order, and a ninth,
// `deleteUrl`, only when the host gave a delete address on its own host.
#pragma once

#include <optional>
#include <string>

#include "result/error.h"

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
  // The address whose GET removes the image from the host; only ever opened by the user.
  std::optional<std::string> delete_url;
  // Not sent to the page: SHA-256 of the original file's bytes (hex) when a success knows it, for the history.
  std::optional<std::string> content_hash;
  // Not sent to the page: what kind of failure, and the host's status where it answered.
  ErrorKind error_kind = ErrorKind::internal;
  int http_status = 0;
};

// {"filePath":..,"fileName":..,"success":..,"url":..,"urlViewer":..,"mediumUrl":..,"thumbUrl":..,"error":..}
// followed by "deleteUrl":.. when there is one.
std::string to_json_text(const UploadResult& result);

// A failed upload: the four addresses null, `error` set.
UploadResult failed_result(std::string file_path, std::string file_name, std::string error,
                           ErrorKind kind = ErrorKind::internal, int http_status = 0);

}  // namespace corvane::upload
