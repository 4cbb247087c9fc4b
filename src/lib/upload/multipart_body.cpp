/*
 * Builds a multipart form body around a local file and hands it out in pieces, so the file is
 * never held in memory whole. make_layout writes the text before and after the file's bytes into
 * head and tail; UploadBody::open pairs that layout with a checked descriptor, and read serves
 * head, file and tail as one run. position_ counts along that run and decides which of the three
 * supplies the next byte. The size and times noted by open are compared again when the file's last
 * byte is read.
 */
#include "upload/multipart_body.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "os/error_text.h"
#include "text/ascii.h"

namespace corvane::upload {
namespace {

// Leaves the header line open after the closing quote, so the caller can add a filename or end the
// headers. The name is written unescaped; callers here pass plain literals.
void append_part_start(std::string& out, const std::string& boundary, std::string_view name) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += '"';
}

void append_text_field(std::string& out, const std::string& boundary, std::string_view name, std::string_view value) {
  append_part_start(out, boundary, name);
  out += "\r\n\r\n";
  out += value;
  out += "\r\n";
}

}  // namespace

// Gives 64 hex digits in four groups of 16 joined by hyphens, 67 characters in all, within the 70
// that multipart allows. Nothing scans the file for the boundary, so its randomness alone keeps
// the two from colliding.
std::string random_boundary() {
  std::uint8_t bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    // getrandom only fails with EINTR once the pool is up; retry.
  }
  std::string out;
  out.reserve(67);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i > 0 && i % 8 == 0) out += '-';
    out += text::kHexLower[bytes[i] >> 4];
    out += text::kHexLower[bytes[i] & 0x0F];
  }
  return out;
}

// Turns a"b into a\"b, so a quote in a file name cannot end the filename parameter early; other
// bytes, UTF-8 included, pass unchanged.
std::string escape_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A line break ends a header line whatever comes before it, so it is written
    // the way browsers write it in form data.
    if (c == '\r') {
      out += "%0D";
      continue;
    }
    if (c == '\n') {
      out += "%0A";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

MultipartLayout make_layout(std::string boundary, std::string_view key, std::string_view file_name,
                            const std::optional<std::string>& album_id, const UploadOptions& options) {
  MultipartLayout l;
  l.boundary = std::move(boundary);
  append_text_field(l.head, l.boundary, "key", key);
  append_text_field(l.head, l.boundary, "format", "json");
  append_part_start(l.head, l.boundary, "source");
  l.head += "; filename=\"";
  l.head += escape_quoted(file_name);
  l.head += "\"\r\n\r\n";
  // This line break belongs to the next delimiter, not to the file; without it the boundary would
  // run on from the file's last byte.
  l.tail = "\r\n";
  if (album_id) append_text_field(l.tail, l.boundary, "album_id", *album_id);
  if (options.expiration) append_text_field(l.tail, l.boundary, "expiration", std::to_string(*options.expiration));
  if (options.nsfw) append_text_field(l.tail, l.boundary, "nsfw", "1");
  if (options.title) append_text_field(l.tail, l.boundary, "title", *options.title);
  l.tail += "--";
  l.tail += l.boundary;
  l.tail += "--\r\n";
  return l;
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

}  // namespace

Result<UploadBody> UploadBody::open(const std::string& path, MultipartLayout layout,
                                    std::shared_ptr<ContentHasher> hasher) {
  // The system would read the path only up to the NUL, which names another file.
  if (path.find('\0') != std::string::npos)
    return fail(ErrorKind::local_file, "file name contained an unexpected NUL byte");
  // Non-blocking, so that opening a named pipe with no writer returns at once.
  UploadBody body;
  body.fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!body.fd_) return fail(ErrorKind::local_file, os::error_message(errno));
  struct stat st {};
  if (::fstat(body.fd_.get(), &st) != 0) return fail(ErrorKind::local_file, os::error_message(errno));
  // A directory opens for reading without an error, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return fail(ErrorKind::local_file, os::error_message(EISDIR));
  if (!S_ISREG(st.st_mode))
    return fail(ErrorKind::local_file, std::string("not a regular file (") + kind_of(st.st_mode) + ")");
  // The request's length is announced from this size, so read must deliver exactly this many file
  // bytes or fail.
  body.file_size_ = static_cast<std::uint64_t>(st.st_size);
  body.modified_ = st.st_mtim;
  body.changed_ = st.st_ctim;
  body.layout_ = std::move(layout);
  if (hasher) hasher->expect(body.file_size_);
  body.hasher_ = std::move(hasher);
  return body;
}

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Status UploadBody::check_unchanged() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(ErrorKind::local_file, os::error_message(errno));
  // The change time is compared too because it moves even when a program sets the modification
  // time back.
  if (static_cast<std::uint64_t>(st.st_size) != file_size_ || !same_time(st.st_mtim, modified_) ||
      !same_time(st.st_ctim, changed_))
    return fail(ErrorKind::local_file, "the file changed while it was sent");
  return done();
}

// One call may cross parts: with a head of 300, a file of 1000 and room for 512, the first call
// copies 300 head bytes and up to 212 of the file. Returns 0 once everything was served.
Result<std::size_t> UploadBody::read(char* out, std::size_t room) {
  const std::uint64_t head_end = layout_.head.size();
  const std::uint64_t file_end = head_end + file_size_;
  std::size_t written = 0;
  while (written < room && position_ < size()) {
    if (position_ < head_end) {
      const std::size_t n = std::min<std::uint64_t>(room - written, head_end - position_);
      std::memcpy(out + written, layout_.head.data() + position_, n);
      written += n;
      position_ += n;
    } else if (position_ < file_end) {
      const std::size_t want = std::min<std::uint64_t>(room - written, file_end - position_);
      // The offset is computed from position_ on each call, so the descriptor's own read position
      // plays no part.
      const ssize_t n = ::pread(fd_.get(), out + written, want, static_cast<off_t>(position_ - head_end));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(ErrorKind::local_file, os::error_message(errno));
      }
      // At least one byte was asked for, so 0 means the file now ends early.
      if (n == 0) {
        return fail(ErrorKind::local_file, "the file changed while it was sent: it ended after " +
                                               std::to_string(position_ - head_end) + " of the " +
                                               std::to_string(file_size_) + " bytes it had when opened");
      }
      if (hasher_) hasher_->feed(position_ - head_end, out + written, static_cast<std::size_t>(n));
      written += static_cast<std::size_t>(n);
      position_ += static_cast<std::uint64_t>(n);
      // Checked before any tail byte is copied, so a detected change fails the read while the form
      // still lacks its closing delimiter.
      if (position_ == file_end) {
        if (auto same = check_unchanged(); !same) return fail(std::move(same).error());
      }
    } else {
      const std::size_t n = std::min<std::uint64_t>(room - written, size() - position_);
      std::memcpy(out + written, layout_.tail.data() + (position_ - file_end), n);
      written += n;
      position_ += n;
    }
  }
  return written;
}

}  // namespace corvane::upload
