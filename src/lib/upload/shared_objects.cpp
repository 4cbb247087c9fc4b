/*
 * Hands every upload one HTTP client, built on first demand; once stopped, only a client that
 * already exists is given out.
 */
#include "upload/shared_objects.h"

namespace corvane::upload {

UploadObjects::UploadObjects() : HTTP_CLIENT([] { return HttpClient::create(); }) {}

std::variant<HttpClient*, std::string> UploadObjects::client() {
  if (stopped_) {
    // A stopped client still answers each post, with the reason.
    if (HttpClient* c = HTTP_CLIENT.built()) return c;
    return std::string("Failed to build HTTP client: the HTTP client was shut down");
  }
  auto got = HTTP_CLIENT.get();
  if (auto* err = std::get_if<std::string>(&got)) return "Failed to build HTTP client: " + *err;
  return std::get<HttpClient*>(got);
}

void UploadObjects::stop_client() {
  // Set before the lookup, so a client() call starting later builds nothing, even when there was
  // no client to stop.
  stopped_ = true;
  if (HttpClient* c = HTTP_CLIENT.built()) c->stop();
}

}  // namespace corvane::upload
