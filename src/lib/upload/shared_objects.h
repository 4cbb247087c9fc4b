// The upload objects every upload shares: UPLOAD_SEMAPHORE, the ten upload
// slots, and HTTP_CLIENT, built on the first upload that needs it. The one
// owner of everything that runs holds one of these and ends it in order.
#pragma once

#include <atomic>
#include <string>
#include <variant>

#include "runtime/fair_semaphore.h"
#include "upload/build_once.h"
#include "upload/http_client.h"

namespace corvane::upload {

inline constexpr std::size_t kUploadSlots = 10;

class UploadObjects {
 public:
  UploadObjects();

  runtime::FairSemaphore& semaphore() { return UPLOAD_SEMAPHORE; }

  // The shared client, or "Failed to build HTTP client: {cause}" (the next call tries again).
  std::variant<HttpClient*, std::string> client();

  // Refuses the uploads waiting for a slot, and every later one.
  void close_slots() { UPLOAD_SEMAPHORE.close(); }

  // Fails the transfers in flight and joins the network thread; later posts fail at once.
  void stop_client();

 private:
  runtime::FairSemaphore UPLOAD_SEMAPHORE{kUploadSlots};
  BuildOnce<HttpClient> HTTP_CLIENT;
  std::atomic<bool> stopped_{false};
};

}  // namespace corvane::upload
