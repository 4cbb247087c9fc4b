/*
 * Keeps pasted pictures as files in one private folder. write_pasted_image has
 * ensure_private_folder make and check the folder before each write, then creates a file under a
 * name built from the time. The two removal functions do not make that check: remove_pasted judges
 * the path by its text, and remove_stale_pasted goes by file times.
 */
#include "shell/pasted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "os/error_text.h"
#include "os/unique_fd.h"

namespace corvane::shell {
namespace {

constexpr int kMaxSameSecond = 1000;

// An existing entry of any kind counts as made; ensure_private_folder looks at what the last one
// really is.
Status make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return done();
  return fail(ErrorKind::local_file, "cannot create " + path + ": " + os::error_message(errno));
}

std::string name_for(std::string_view prefix, std::time_t now, int n) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
  std::string name = std::string(prefix) + " " + stamp;
  if (n > 1) name += " (" + std::to_string(n) + ")";
  return name + ".png";
}

// Two spellings of one folder compare equal once "." and ".." are gone and slashes are single;
// no link is followed and nothing is read from the disk.
std::string lexically_clean(const std::string& path) {
  // The result is allocated by GLib and must go back through g_free.
  std::unique_ptr<gchar, decltype(&g_free)> clean(g_canonicalize_filename(path.c_str(), "/"), &g_free);
  return clean.get();
}

}  // namespace

// An empty cache_dir gives "/corvane-uploader/pasted".
std::string pasted_folder(std::string_view cache_dir) {
  std::string folder(cache_dir);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "corvane-uploader/pasted";
}

// The search starts at 1 to skip the root slash: "/a/b/c" makes "/a", then "/a/b", and the last
// folder after the loop.
Status ensure_private_folder(const std::string& folder) {
  // Parents as the user's umask makes them; only the last folder is ours alone.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    if (auto made = make_folder(folder.substr(0, slash)); !made) return made;
  }
  if (auto made = make_folder(folder); !made) return made;
  const auto refused = [&folder](const std::string& why) {
    return fail(ErrorKind::local_file, "cannot use " + folder + ": " + why);
  };
  struct stat st {};
  // lstat describes a link itself, not its target, so a link to a folder fails the S_ISDIR test
  // below.
  if (::lstat(folder.c_str(), &st) != 0) return refused(os::error_message(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return refused("not a folder of this user");
  // The folder may have existed with another mode, and the umask can cut bits from mkdir's 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return refused(os::error_message(errno));
  return done();
}

Result<std::string> write_pasted_image(const std::string& folder, std::string_view png, std::time_t now,
                                       std::string_view prefix) {
  if (auto ready = ensure_private_folder(folder); !ready) return fail(std::move(ready).error());
  for (int n = 1; n <= kMaxSameSecond; ++n) {
    const std::string path = folder + "/" + name_for(prefix, now, n);
    // O_EXCL makes the test for a taken name and the creation one step, so an existing file is
    // never overwritten.
    os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(ErrorKind::local_file, "cannot write " + path + ": " + os::error_message(errno));
    }
    std::size_t done = 0;
    while (done < png.size()) {
      const ssize_t n_written = ::write(fd.get(), png.data() + done, png.size() - done);
      // Interrupted before any byte was written: try again from the same offset.
      if (n_written < 0 && errno == EINTR) continue;
      if (n_written <= 0) {
        // Read before unlink, which can change errno. A write of 0 bytes sets no errno, so EIO
        // stands in.
        const std::string reason = os::error_message(n_written < 0 ? errno : EIO);
        ::unlink(path.c_str());  // half an image is no image
        return fail(ErrorKind::local_file, std::string("cannot write ").append(path).append(": ").append(reason));
      }
      done += static_cast<std::size_t>(n_written);
    }
    return path;
  }
  return fail(ErrorKind::local_file, "cannot write a pasted image: too many in one second");
}

Result<bool> remove_pasted(const std::string& folder, const std::string& path) {
  const std::string clean = lexically_clean(path);
  const std::string inside = lexically_clean(folder) + "/";
  // With folder "/c/pasted", "/c/pasted/./a.png" passes. "/c/pasted/../a.png" cleans to "/c/a.png"
  // and fails the prefix, and "/c/pasted/sub/a.png" fails on the further slash.
  const bool direct = clean.size() > inside.size() && clean.compare(0, inside.size(), inside) == 0 &&
                      clean.find('/', inside.size()) == std::string::npos;
  // The path as given must be absolute, because cleaning would resolve a relative one against "/".
  if (path.empty() || path.front() != '/' || !direct)
    return fail(ErrorKind::not_allowed, "only pasted images can be removed: " + path);
  // unlink never follows a link in the last component, and the folder is the user's alone.
  if (::unlink(clean.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(ErrorKind::local_file, "cannot remove " + clean + ": " + os::error_message(errno));
}

int remove_stale_pasted(const std::string& folder, std::chrono::seconds max_age, std::time_t now) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    struct stat st {};
    // Skips folders, "." and ".." among them; a link is judged by its own times, not its target's.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    // With a max_age of 86400, a file aged exactly 86400 seconds stays and one of 86401 goes.
    if (now - st.st_mtime <= max_age.count()) continue;
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace corvane::shell
