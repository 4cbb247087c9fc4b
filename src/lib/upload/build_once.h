// An object built on first use, thread-safely: callers that arrive together
// wait for the one building it; a failed build stores nothing, so the next
// caller tries again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace corvane::upload {

template <class T>
class BuildOnce {
 public:
  using Built = std::variant<std::unique_ptr<T>, std::string>;
  explicit BuildOnce(std::function<Built()> build) : build_(std::move(build)) {}

  // The object, or the build's error text.
  std::variant<T*, std::string> get() {
    std::lock_guard lock(mutex_);
    if (!object_) {
      Built built = build_();
      if (auto* err = std::get_if<std::string>(&built)) return std::move(*err);
      object_ = std::move(std::get<std::unique_ptr<T>>(built));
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
