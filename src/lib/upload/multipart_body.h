// The multipart/form-data body of one upload: fields key, format, source and
// optionally album_id, a fresh random boundary, and the file read straight
// into its place inside the one body buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::upload {

// An owned byte buffer handed to the HTTP client without another copy.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::unique_ptr<char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Everything of the body but the file's bytes, which go between head and tail.
struct MultipartLayout {
  std::string boundary;
  std::string head;
  std::string tail;

  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

// Four groups of 16 lowercase hex digits joined by '-', from the system's random source.
std::string random_boundary();

// Backslash and double quote each get a backslash before them; CR and LF,
// which would end the header line, become %0D and %0A.
std::string escape_quoted(std::string_view text);

MultipartLayout make_layout(std::string boundary, std::string_view key, std::string_view file_name,
                            const std::optional<std::string>& album_id);

// Reads the file at `path` into the body between the layout's head and tail.
// On failure: the platform's description of the error.
std::variant<RequestBody, std::string> read_file_into_body(const std::string& path, const MultipartLayout& layout);

}  // namespace corvane::upload
