#include "exporting/export_txt.h"

#include <unistd.h>

#include <cerrno>

#include "exporting/replace_file.h"
#include "os/error_text.h"

namespace corvane::exporting {

namespace {

const char kPrefix[] = "Failed to save TXT: ";

// Every byte, resuming after partial writes and signals.
std::optional<std::string> write_all(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os::describe_error(errno);
    }
    if (n == 0) return std::string("failed to write whole buffer");
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

Status export_txt(const std::string& path, const std::string& content) {
  auto begun = detail::FileReplacement::begin(path);
  if (auto* err = std::get_if<std::string>(&begun)) return fail(ErrorKind::local_file, kPrefix + *err);
  auto& file = std::get<detail::FileReplacement>(begun);

  if (auto err = write_all(file.fd(), content)) return fail(ErrorKind::local_file, kPrefix + *err);
  if (auto err = file.commit()) return fail(ErrorKind::local_file, kPrefix + *err);
  return done();
}

}  // namespace corvane::exporting
