/*
 * Keeps what uploads share: an HTTP client built on first use, and a mutex-guarded map from upload
 * id to weak pointer. The map therefore never keeps an upload alive, and an entry whose upload is
 * gone counts as free. Nothing here clears stopped_ once it is set.
 */
#include "upload/upload_objects.h"

namespace corvane::upload {

UploadObjects::UploadObjects() : client_([] { return HttpClient::create(); }) {}

Result<HttpClient*> UploadObjects::client() {
  if (stopped_) {
    // A stopped client still answers each post, with the reason.
    if (HttpClient* c = client_.built()) return c;
    return fail(ErrorKind::shutting_down, "Failed to build HTTP client: the HTTP client was shut down");
  }
  auto got = client_.get();
  if (!got) return fail(ErrorKind::internal, "Failed to build HTTP client: " + got.error().text);
  return *got;
}

void UploadObjects::stop_client() {
  // Set first, so that a client() call starting after this builds no new client.
  stopped_ = true;
  if (HttpClient* c = client_.built()) c->stop();
}

bool UploadObjects::add_live(const std::string& id, std::weak_ptr<Cancellable> upload) {
  std::lock_guard lock(live_mutex_);
  auto [it, added] = live_.try_emplace(id, upload);
  if (added) return true;
  // An upload that went without answering no longer holds its id.
  if (!it->second.expired()) return false;
  it->second = std::move(upload);
  return true;
}

void UploadObjects::remove_live(const std::string& id, const Cancellable* upload) {
  std::lock_guard lock(live_mutex_);
  auto it = live_.find(id);
  if (it == live_.end()) return;
  const auto held = it->second.lock();
  // Another upload may hold the id by now; its entry must stay, or cancelling by id would miss it.
  if (!held || held.get() == upload) live_.erase(it);
}

std::shared_ptr<Cancellable> UploadObjects::find_live(const std::string& id) {
  std::lock_guard lock(live_mutex_);
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second.lock();
}

}  // namespace corvane::upload
