/*
 * Makes a uniquely named hidden folder and keeps its resolved path as the mark by which open files
 * are recognised as its own. On destruction it first closes descriptors still open on files under
 * that path, found through /proc on Linux, then removes the folder, which rmdir does only when it
 * is empty.
 */
#include "exporting/scratch_folder.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error_text.h"

namespace corvane::exporting::detail {

Result<ScratchFolder> ScratchFolder::create(const std::string& parent) {
  std::string name = (parent == "/" ? std::string() : parent) + "/.corvane-scratch-XXXXXX";
  if (!::mkdtemp(name.data())) return fail(ErrorKind::local_file, os::describe_error(errno));
  char* real = ::realpath(name.c_str(), nullptr);
  if (!real) {
    // Saved because rmdir may overwrite errno.
    const int err = errno;
    ::rmdir(name.c_str());
    return fail(ErrorKind::local_file, os::describe_error(err));
  }
  ScratchFolder out;
  out.path_ = real;
  std::free(real);
  return out;
}

// The emptied source path makes its destructor return early, so the folder is removed once.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  close_leftovers();
  ::rmdir(path_.c_str());
}

void ScratchFolder::close_leftovers() const {
#ifdef __linux__
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  const int own = ::dirfd(fds);
  std::vector<int> leftovers;
  // The closing slash keeps a longer sibling name from matching.
  const std::string prefix = path_ + "/";
  char target[PATH_MAX];
  while (const dirent* e = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    const ssize_t n = ::readlinkat(own, e->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    // A deleted file's link still begins with its old path, so the prefix finds it.
    if (std::string_view(target, static_cast<std::size_t>(n)).starts_with(prefix)) {
      leftovers.push_back(static_cast<int>(fd));
    }
  }
  ::closedir(fds);
  // Closed after the scan, since closing changes the listing being read.
  for (int fd : leftovers) ::close(fd);
#endif
}

}  // namespace corvane::exporting::detail
