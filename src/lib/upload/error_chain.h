// An error value that can name its underlying cause (which can name its own),
// and the one line a user reads for it: every text joined by " -> ".
#pragma once

#include <memory>
#include <string>

namespace corvane::upload {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& text() const { return text_; }
  // The underlying cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

std::string format_error_chain(const Error& error);

}  // namespace corvane::upload
