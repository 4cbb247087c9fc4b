// upload_image: one local file posted to the image host as a multipart form,
// its reply read into an UploadResult. Every failure of the upload itself is a
// result with success false; only a client that cannot be built fails the call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "runtime/blocking_pool.h"
#include "settings/settings.h"
#include "upload/shared_objects.h"
#include "upload/upload_result.h"

namespace corvane::upload {

struct UploadArgs {
  std::string file_path;
  std::string api_url;
  std::string api_key;
  std::optional<std::string> album_id;
  std::optional<bool> is_guest;
};

// Either the upload's result, or the text of a fatal error ("Failed to build HTTP client: ...").
using UploadOutcome = std::variant<UploadResult, std::string>;
// Called exactly once, on any thread.
using UploadDone = std::function<void(UploadOutcome)>;

// What an upload runs with; its owner keeps all three until every upload has answered.
struct UploadContext {
  const Settings& settings;
  runtime::BlockingPool& pool;
  UploadObjects& objects;
};

// Starts the upload and returns at once.
void upload_image(UploadArgs args, const UploadContext& context, UploadDone done);

}  // namespace corvane::upload
