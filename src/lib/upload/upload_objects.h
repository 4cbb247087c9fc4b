// The upload objects every upload shares: the ten upload slots, and the HTTP
// client, built on the first upload that needs it. The one
// owner of everything that runs holds one of these and ends it in order.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "runtime/fair_semaphore.h"
#include "upload/build_once.h"
#include "upload/http_client.h"

namespace corvane::upload {

inline constexpr std::size_t kUploadSlots = 10;

// An upload the page may stop by its id.
class Cancellable {
 public:
  virtual ~Cancellable() = default;
  // Ends it with its cancelled answer; false when it had answered already.
  virtual bool cancel() = 0;
};

class UploadObjects {
 public:
  UploadObjects();

  runtime::FairSemaphore& semaphore() { return slots_; }

  // The shared client, or "Failed to build HTTP client: {cause}" (the next call tries again).
  Result<HttpClient*> client();

  // Refuses the uploads waiting for a slot, and every later one.
  void close_slots() { slots_.close(); }

  // Fails the transfers in flight and joins the network thread; later posts fail at once.
  void stop_client();

  // The uploads that carry an id and have not answered yet. add() is false when
  // `id` is taken by one of them.
  bool add_live(const std::string& id, std::weak_ptr<Cancellable> upload);
  void remove_live(const std::string& id, const Cancellable* upload);
  std::shared_ptr<Cancellable> find_live(const std::string& id);

 private:
  std::mutex live_mutex_;
  std::map<std::string, std::weak_ptr<Cancellable>, std::less<>> live_;
  runtime::FairSemaphore slots_{kUploadSlots};
  BuildOnce<HttpClient> client_;
  std::atomic<bool> stopped_{false};
};

}  // namespace corvane::upload
