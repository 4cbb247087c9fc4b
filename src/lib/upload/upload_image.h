// upload_image: one local file posted to the image host as a multipart form,
// its reply read into an UploadResult. Every failure of the upload itself is a
// result with success false; only a client that cannot be built fails the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "prepare/prepare_image.h"
#include "result/result.h"
#include "runtime/blocking_pool.h"
#include "settings/settings.h"
#include "upload/multipart_body.h"
#include "upload/upload_objects.h"
#include "upload/upload_result.h"

namespace corvane::upload {

struct UploadArgs {
  std::string file_path;
  std::string api_url;
  std::string api_key;
  std::optional<std::string> album_id;
  std::optional<bool> is_guest;
  // Names the upload for progress reports and cancel_upload; none: neither.
  std::optional<std::string> upload_id;
  // The account's display name as the page shows it, for the history.
  std::optional<std::string> account_name;
  // Options the host takes beside the file, each sent only when set.
  UploadOptions options;
  // What to do to the image before it is sent; none: the file goes exactly as it is.
  std::optional<prepare::Options> prepare;
};

// Called exactly once, on any thread, with the upload's result or a fatal error ("Failed to build
// HTTP client: ...").
using UploadDone = std::function<void(Result<UploadResult>)>;

// What an upload runs with; its owner keeps all three until every upload has answered.
struct UploadContext {
  const Settings& settings;
  runtime::BlockingPool& pool;
  UploadObjects& objects;
  // Where images are prepared (one thread a core) and their copies kept; without a pool, `pool` is used.
  runtime::BlockingPool* prepare_pool = nullptr;
  std::string prepared_folder = prepare::default_folder();
};

// Bytes of the body sent so far and its size; called on the network thread,
// at most ten times a second and once when all is sent, never after `done`.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

inline constexpr const char* kUploadCancelled = "Upload cancelled";
inline constexpr const char* kPrepareFailed = "Failed to prepare image: ";

// Starts the upload and returns at once. `progress` is used only when the
// upload has an id; an id already held by an upload that has not answered
// fails the call.
// Called once, on a preparation thread, as the image's preparation starts (only with `prepare`).
using UploadPreparing = std::function<void()>;

void upload_image(UploadArgs args, const UploadContext& context, UploadDone done, UploadProgress progress = {},
                  UploadPreparing preparing = {});

// Stops the upload with this id wherever it is (waiting for a slot, reading,
// sending, waiting for the reply): it answers at once, success false with
// "Upload cancelled", and its slot is free. False when no upload with this id
// is waiting for its answer.
bool cancel_upload(const std::string& upload_id, UploadObjects& objects);

}  // namespace corvane::upload
