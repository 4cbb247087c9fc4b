/*
 * Writes the text through a FileReplacement: begin, write every byte to its descriptor, then
 * commit. A failure at any step returns at once with the common prefix and that step's own error
 * kind, so a failed write never reaches commit.
 */
#include "exporting/export_txt.h"

#include <unistd.h>

#include <cerrno>

#include "exporting/replace_file.h"
#include "os/error_text.h"

namespace corvane::exporting {

namespace {

const char kPrefix[] = "Failed to save TXT: ";

Failure saving_failed(const Error& error) { return fail(error.kind, kPrefix + error.text); }

// Every byte, resuming after partial writes and signals.
Status write_all(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  // Empty content skips the loop and counts as written.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::local_file, os::describe_error(errno));
    }
    // No progress and no errno to report; going on could repeat the same call forever.
    if (n == 0) return fail(ErrorKind::local_file, "failed to write whole buffer");
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return done();
}

}  // namespace

Status export_txt(const std::string& path, const std::string& content) {
  auto begun = detail::FileReplacement::begin(path);
  if (!begun) return saving_failed(begun.error());
  auto& file = *begun;

  if (auto written = write_all(file.fd(), content); !written) return saving_failed(written.error());
  if (auto committed = file.commit(); !committed) return saving_failed(committed.error());
  return done();
}

}  // namespace corvane::exporting
