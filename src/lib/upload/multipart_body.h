// The multipart/form-data body of one upload: fields key, format, source and
// optionally album_id, then the options that are set (expiration, nsfw, title), a fresh random boundary, and the file's
// bytes read from disk piece by piece while the body is sent.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/unique_fd.h"
#include "result/result.h"
#include "upload/content_hash.h"

namespace corvane::upload {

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

// Fields the host accepts after the ones every upload sends; each goes only when set.
struct UploadOptions {
  std::optional<std::int64_t> expiration;  // seconds after which the host deletes the image
  bool nsfw = false;                       // sent as nsfw=1
  std::optional<std::string> title;
};

MultipartLayout make_layout(std::string boundary, std::string_view key, std::string_view file_name,
                            const std::optional<std::string>& album_id, const UploadOptions& options = {});

// The body as it is sent: the layout's head, the file's bytes, the tail. The
// file is opened once; its size then is the size sent, so the length is known
// before the first byte goes out. A file whose size, modification or change time
// is not what it was at open once its last byte is read is refused: what went
// out may mix old and new bytes.
class UploadBody {
 public:
  // Opens `path` for reading; only a regular file is accepted. On failure: the
  // platform's description of the error (or why the file is not one).
  // `hasher`, when given, is fed the file's bytes as they are read.
  static Result<UploadBody> open(const std::string& path, MultipartLayout layout,
                                 std::shared_ptr<ContentHasher> hasher = {});

  UploadBody() = default;

  std::uint64_t size() const { return layout_.head.size() + file_size_ + layout_.tail.size(); }
  const MultipartLayout& layout() const { return layout_; }

  // Copies the next bytes into `out` and returns how many (0 at the end). On a
  // read error, a file that ends before the size it had when opened, or one
  // changed by the time its last byte is read: the description, and the body is
  // not to be read further. A success allocates nothing.
  Result<std::size_t> read(char* out, std::size_t room);
  // Continues from byte `position` (0 when a redirect sends the form again);
  // false past the end.
  bool seek(std::uint64_t position) {
    if (position > size()) return false;
    position_ = position;
    return true;
  }

 private:
  // The failure when the file is no longer as it was at open.
  Status check_unchanged() const;

  MultipartLayout layout_;
  os::UniqueFd fd_;
  std::uint64_t file_size_ = 0;
  std::uint64_t position_ = 0;
  // The file as it was at open, to tell a rewrite in place.
  struct timespec modified_ {};
  struct timespec changed_ {};
  std::shared_ptr<ContentHasher> hasher_;
};

}  // namespace corvane::upload
