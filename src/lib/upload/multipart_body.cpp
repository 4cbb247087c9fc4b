#include "upload/multipart_body.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::upload {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string os_error_text(int err) { return std::generic_category().message(err); }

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

std::string random_boundary() {
  std::uint8_t bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    // getrandom only fails with EINTR once the pool is up; retry.
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(67);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i > 0 && i % 8 == 0) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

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
                            const std::optional<std::string>& album_id) {
  MultipartLayout l;
  l.boundary = std::move(boundary);
  append_text_field(l.head, l.boundary, "key", key);
  append_text_field(l.head, l.boundary, "format", "json");
  append_part_start(l.head, l.boundary, "source");
  l.head += "; filename=\"";
  l.head += escape_quoted(file_name);
  l.head += "\"\r\n\r\n";
  l.tail = "\r\n";
  if (album_id) append_text_field(l.tail, l.boundary, "album_id", *album_id);
  l.tail += "--";
  l.tail += l.boundary;
  l.tail += "--\r\n";
  return l;
}

std::variant<RequestBody, std::string> read_file_into_body(const std::string& path, const MultipartLayout& layout) {
  // The system would read the path only up to the NUL, which names another file.
  if (path.find('\0') != std::string::npos) return std::string("file name contained an unexpected NUL byte");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error_text(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);

  // The size is a hint: a file that grows or shrinks while read still ends up whole.
  std::size_t capacity = layout.head.size() + static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) +
                         layout.tail.size();
  std::unique_ptr<char[]> buf(new char[capacity]);
  std::memcpy(buf.get(), layout.head.data(), layout.head.size());
  std::size_t used = layout.head.size();
  for (;;) {
    const std::size_t room = capacity - layout.tail.size() - used;
    if (room == 0) {
      // The expected size is in; only a file that grew while we read has more.
      char probe[16384];
      const ssize_t n = ::read(fd.get(), probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error_text(errno);
      }
      if (n == 0) break;
      const std::size_t bigger = capacity + capacity / 2 + sizeof probe;
      std::unique_ptr<char[]> next(new char[bigger]);
      std::memcpy(next.get(), buf.get(), used);
      std::memcpy(next.get() + used, probe, static_cast<std::size_t>(n));
      buf = std::move(next);
      capacity = bigger;
      used += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(fd.get(), buf.get() + used, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  std::memcpy(buf.get() + used, layout.tail.data(), layout.tail.size());
  used += layout.tail.size();
  return RequestBody(std::move(buf), used);
}

}  // namespace corvane::upload
