// UploadResult: what upload_image answers for every upload, written as a
// compact JSON object with all eight members in a fixed order, then `deleteUrl`
// only when the host gave a delete address on its own host, and on a failure
// its kind, the host's status and its Retry-After where there were ones.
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
  // On a failure: what kind it was, the host's status where it answered (0: none), and the
  // pause its Retry-After asked for, in seconds, at most kMaxRetryAfterSeconds.
  ErrorKind error_kind = ErrorKind::internal;
  int http_status = 0;
  std::optional<int> retry_after_seconds;
};

// A longer pause asked for by the host is waited only this long.
inline constexpr int kMaxRetryAfterSeconds = 30;

// {"filePath":..,"fileName":..,"success":..,"url":..,"urlViewer":..,"mediumUrl":..,"thumbUrl":..,"error":..}
// followed by "deleteUrl":.. when there is one; a failure then adds "errorKind" (error_code of its
// kind), "httpStatus" when the host answered with one and "retryAfter" when it asked for a pause.
std::string to_json_text(const UploadResult& result);

// A failed upload: the four addresses null, `error` set.
UploadResult failed_result(std::string file_path, std::string file_name, std::string error,
                           ErrorKind kind = ErrorKind::internal, int http_status = 0);

}  // namespace corvane::upload
