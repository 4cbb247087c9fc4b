#include "exporting/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/error_text.h"

namespace corvane::exporting::detail {

namespace {

constexpr int kMaxLinkDepth = 40;  // as the kernel's own limit before ELOOP
constexpr int kNameAttempts = 64;

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct Resolved {
  std::string path;
  bool exists = false;
  struct stat st {};
};

// Follows the chain of links at `path` to the file that would really be opened.
Result<Resolved> resolve(const std::string& path) {
  Resolved r;
  r.path = path;
  for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
    if (::lstat(r.path.c_str(), &r.st) != 0) {
      if (errno != ENOENT) return fail(ErrorKind::local_file, os::describe_error(errno));
      r.exists = false;
      return r;
    }
    if (!S_ISLNK(r.st.st_mode)) {
      r.exists = true;
      return r;
    }
    std::string link(static_cast<std::size_t>(r.st.st_size > 0 ? r.st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(r.path.c_str(), link.data(), link.size());
      if (n < 0) return fail(ErrorKind::local_file, os::describe_error(errno));
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link changed while we read it
    }
    r.path = (!link.empty() && link[0] == '/') ? link : folder_of(r.path) + "/" + link;
  }
  return fail(ErrorKind::local_file, os::describe_error(ELOOP));
}

std::string temp_name(const std::string& folder) {
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", ::arc4random(), ::arc4random());
  return (folder == "/" ? std::string() : folder) + "/.corvane-export-" + suffix + ".tmp";
}

}  // namespace

Result<FileReplacement> FileReplacement::begin(const std::string& path) {
  if (path.empty()) return fail(ErrorKind::local_file, os::describe_error(ENOENT));
  // The system would read the path only up to the NUL, which names another file.
  if (path.find('\0') != std::string::npos)
    return fail(ErrorKind::local_file, "file name contained an unexpected NUL byte");
  if (path.back() == '/') {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno != ENOENT)
      return fail(ErrorKind::local_file, os::describe_error(errno));
    return fail(ErrorKind::local_file, os::describe_error(EISDIR));
  }

  auto resolved = resolve(path);
  if (!resolved) return fail(std::move(resolved).error());
  Resolved& target = *resolved;

  FileReplacement out;
  out.target_ = target.path;
  out.folder_ = folder_of(target.path);

  if (target.exists) {
    if (S_ISDIR(target.st.st_mode)) return fail(ErrorKind::local_file, os::describe_error(EISDIR));
    // Opening without truncating proves the right to write and touches nothing.
    const int probe = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return fail(ErrorKind::local_file, os::describe_error(errno));
    if (!S_ISREG(target.st.st_mode)) {
      // A device or pipe cannot be renamed over: it is written as it is.
      out.fd_ = probe;
      out.write_path_ = target.path;
      out.in_place_ = true;
      const int flags = ::fcntl(probe, F_GETFL);
      if (flags >= 0) ::fcntl(probe, F_SETFL, flags & ~O_NONBLOCK);
      return out;
    }
    ::close(probe);
  }

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = temp_name(out.folder_);
    // 0666: the kernel applies the umask and the folder's default ACL, as for any new file.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) continue;
      if ((err == EACCES || err == EPERM) && target.exists) {
        // The folder admits no new file but the file itself may be written.
        const int direct = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (direct < 0) return fail(ErrorKind::local_file, os::describe_error(errno));
        out.fd_ = direct;
        out.write_path_ = target.path;
        out.in_place_ = true;
        return out;
      }
      return fail(ErrorKind::local_file, os::describe_error(err));
    }
    out.fd_ = fd;
    out.write_path_ = std::move(name);
    if (target.exists) {
      // A replaced file keeps its owner where we may set it, and its mode.
      if (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid()) {
        (void)::fchown(fd, target.st.st_uid, target.st.st_gid);
      }
      (void)::fchmod(fd, target.st.st_mode & 07777);
    }
    return out;
  }
  return fail(ErrorKind::local_file, os::describe_error(EEXIST));
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      write_path_(std::move(other.write_path_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      in_place_(other.in_place_),
      committed_(std::exchange(other.committed_, true)) {}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !in_place_ && !write_path_.empty()) ::unlink(write_path_.c_str());
}

Status FileReplacement::commit() {
  if (in_place_) {
    ::close(std::exchange(fd_, -1));
    committed_ = true;
    return done();
  }
  // Without this a crash soon after the rename can leave an empty file in the target's place.
  if (::fsync(fd_) != 0) return fail(ErrorKind::local_file, os::describe_error(errno));
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
    return fail(ErrorKind::local_file, os::describe_error(errno));
  if (::rename(write_path_.c_str(), target_.c_str()) != 0)
    return fail(ErrorKind::local_file, os::describe_error(errno));
  committed_ = true;
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return done();
}

}  // namespace corvane::exporting::detail
