// An object built on first use, thread-safely: callers that arrive together
// wait for the one building it; a failed build stores nothing, so the next
// caller tries again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "result/result.h"

namespace corvane::upload {

template <class T>
class BuildOnce {
 public:
  using Built = Result<std::unique_ptr<T>>;
  explicit BuildOnce(std::function<Built()> build) : build_(std::move(build)) {}

  // The object, or the build's error.
  Result<T*> get() {
    std::lock_guard lock(mutex_);
    if (!object_) {
      Built built = build_();
      if (!built) return fail(std::move(built).error());
      object_ = std::move(built).value();
    }
    return object_.get();
  }

  // The object if it has been built, without building it.
  T* built() {
    std::lock_guard lock(mutex_);
    return object_.get();
  }

 private:
  std::mutex mutex_;
  std::function<Built()> build_;
  std::unique_ptr<T> object_;
};

}  // namespace corvane::upload
