// The two process-wide upload objects: HTTP_CLIENT, through which every upload
// is posted, and UPLOAD_SEMAPHORE, the ten upload slots. Both are created on
// first use and kept until the process ends.
#pragma once

#include <string>
#include <variant>

#include "runtime/fair_semaphore.h"
#include "upload/http_client.h"

namespace corvane::upload {

inline constexpr std::size_t kUploadSlots = 10;

runtime::FairSemaphore& get_semaphore();

// The shared client, or "Failed to build HTTP client: {cause}" (the next call tries again).
std::variant<HttpClient*, std::string> get_client();

}  // namespace corvane::upload
