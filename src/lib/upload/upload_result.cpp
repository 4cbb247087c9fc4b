/*
 * Writes an UploadResult as JSON text and builds the result of a failed upload.
 */
#include "upload/upload_result.h"

#include <nlohmann/json.hpp>

namespace corvane::upload {

std::string to_json_text(const UploadResult& result) {
  const auto text_or_null = [](const std::optional<std::string>& v) {
    // Both arms are wrapped so that the conditional has one type; an absent text is written as
    // null, not left out.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // text.
  nlohmann::ordered_json j;
  j["filePath"] = result.file_path;
  j["fileName"] = result.file_name;
  j["success"] = result.success;
  j["url"] = text_or_null(result.url);
  j["urlViewer"] = text_or_null(result.url_viewer);
  j["mediumUrl"] = text_or_null(result.medium_url);
  j["thumbUrl"] = text_or_null(result.thumb_url);
  j["error"] = text_or_null(result.error);
  if (result.delete_url) j["deleteUrl"] = *result.delete_url;
  // error_kind holds internal by default even on a success, so it is written only behind this
  // check.
  if (!result.success) {
    j["errorKind"] = error_code(result.error_kind);
    if (result.http_status > 0) j["httpStatus"] = result.http_status;
    if (result.retry_after_seconds) j["retryAfter"] = *result.retry_after_seconds;
  }
  // Texts reach us as valid UTF-8; replacing keeps a stray byte from throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

UploadResult failed_result(std::string file_path, std::string file_name, std::string error, ErrorKind kind,
                           int http_status) {
  UploadResult r;
  r.file_path = std::move(file_path);
  r.file_name = std::move(file_name);
  r.success = false;
  r.error = std::move(error);
  r.error_kind = kind;
  r.http_status = http_status;
  return r;
}

}  // namespace corvane::upload
