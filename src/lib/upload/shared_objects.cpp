#include "upload/shared_objects.h"

#include "upload/build_once.h"

namespace corvane::upload {

runtime::FairSemaphore& get_semaphore() {
  // Never destroyed: uploads may still hold slots while the process exits.
  static auto* UPLOAD_SEMAPHORE = new runtime::FairSemaphore(kUploadSlots);
  return *UPLOAD_SEMAPHORE;
}

std::variant<HttpClient*, std::string> get_client() {
  // Never destroyed: its network thread serves uploads until the process ends.
  static auto* HTTP_CLIENT = new BuildOnce<HttpClient>([] { return HttpClient::create(); });
  auto got = HTTP_CLIENT->get();
  if (auto* err = std::get_if<std::string>(&got)) return "Failed to build HTTP client: " + *err;
  return std::get<HttpClient*>(got);
}

}  // namespace corvane::upload
