#include "paths/image_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "os/unique_fd.h"
#include "text/ascii.h"
#include "text/path_name.h"
#include "text/utf8.h"

namespace corvane::paths {
namespace {

// A name read from a folder: never empty, never "." or "..", no "/".
bool name_is_supported_image(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  // Only ASCII can match, so an extension that is not UTF-8 never does.
  for (std::string_view known : {"jpg", "jpeg", "png", "gif", "webp", "bmp"}) {
    if (text::equals_ascii_nocase(ext, known)) return true;
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

using os::UniqueFd;

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// Past this depth a folder's handle is closed before its subfolders are
// walked, so deep trees walked on several threads cannot use up the
// process's descriptors; deeper folders are opened by their full path.
constexpr int kHeldDepth = 32;

struct Entry {
  std::uint32_t offset;
  std::uint32_t length;
  bool is_dir;
  // Known from the folder test when that needed a stat, so the facts cost no second one.
  FileFacts facts;
  bool facts_known;
};

// What a stat of a listed file that is not a folder tells: a size only for a regular file.
FileFacts facts_of(const struct stat& st) {
  FileFacts f;
  if (S_ISREG(st.st_mode)) f.size = static_cast<std::int64_t>(st.st_size);
  // tv_nsec is never negative, so this rounds down also before the epoch.
  f.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return f;
}

class Walker {
 public:
  Walker(std::vector<std::string>& out, std::vector<FileFacts>* facts) : out_(out), facts_(facts) {}

  void run(const std::string& folder) {
    UniqueFd fd(open(folder.c_str(), kOpenDirFlags));
    if (fd.get() < 0) return;
    path_ = folder;
    descend(std::move(fd), text::is_valid_utf8(folder), 0);
  }

 private:
  // `fd` is an open folder whose path is `path_`.
  void walk(UniqueFd fd, bool path_is_utf8, int depth) {
    DirHandle dir(fdopendir(fd.get()));
    if (!dir) return;
    fd.release();  // the listing closes it now
    const int dfd = dirfd(dir.get());

    std::string names;
    std::vector<Entry> entries;
    while (const dirent* de = readdir(dir.get())) {
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      const std::size_t len = std::char_traits<char>::length(n);
      bool is_dir = false;
      FileFacts facts;
      bool facts_known = false;
      if (de->d_type == DT_DIR) {
        is_dir = true;
      } else if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
        struct stat st;
        const bool found = fstatat(dfd, n, &st, 0) == 0;
        is_dir = found && S_ISDIR(st.st_mode);
        if (found) facts = facts_of(st);
        facts_known = true;
      }
      entries.push_back(
          {static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(len), is_dir, facts, facts_known});
      names.append(n, len + 1);  // keeps the NUL for openat
    }
    // A listing that stops on a read error keeps the entries read so far.

    auto name_of = [&names](const Entry& e) { return std::string_view(names).substr(e.offset, e.length); };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });

    const bool hold = depth < kHeldDepth;
    if (!hold) dir.reset();

    const std::size_t base = path_.size();
    const bool add_slash = base == 0 || path_.back() != '/';
    for (const Entry& e : entries) {
      const std::string_view name = name_of(e);
      if (e.is_dir) {
        path_.resize(base);
        if (add_slash) path_.push_back('/');
        path_.append(name);
        UniqueFd child(hold ? openat(dfd, names.c_str() + e.offset, kOpenDirFlags)
                            : open(path_.c_str(), kOpenDirFlags));
        if (child.get() >= 0) descend(std::move(child), path_is_utf8 && text::is_valid_utf8(name), depth + 1);
        path_.resize(base);
      } else if (path_is_utf8 && name_is_supported_image(name) && text::is_valid_utf8(name)) {
        std::string& p = out_.emplace_back();
        p.reserve(base + 1 + name.size());
        p.append(path_, 0, base);
        if (add_slash) p.push_back('/');
        p.append(name);
        if (facts_) facts_->push_back(e.facts_known ? e.facts : stat_of(hold ? dfd : -1, names.c_str() + e.offset, p));
      }
    }
  }

  // `dfd` is the open folder, or -1 once it was closed and the full path is used instead.
  static FileFacts stat_of(int dfd, const char* name, const std::string& path) {
    struct stat st;
    const int rc = dfd >= 0 ? fstatat(dfd, name, &st, 0) : stat(path.c_str(), &st);
    return rc == 0 ? facts_of(st) : FileFacts{};
  }

  // Walks an opened folder unless this walker has walked it already: links
  // to folders can reach one folder by exponentially many paths, or loop.
  void descend(UniqueFd fd, bool path_is_utf8, int depth) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return;
    if (!walked_.emplace(st.st_dev, st.st_ino).second) return;
    walk(std::move(fd), path_is_utf8, depth);
  }

  std::vector<std::string>& out_;
  std::vector<FileFacts>* facts_;  // null when the caller asked for paths only
  std::string path_;
  std::set<std::pair<dev_t, ino_t>> walked_;  // every folder walked, for the walker's whole life
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

bool is_supported_image(std::string_view path) {
  const std::string_view last = text::last_path_component(path);
  if (last.empty() || last == "..") return false;
  return name_is_supported_image(last);
}

namespace {

std::vector<std::string> expand(const std::vector<std::string>& paths, std::vector<FileFacts>* facts) {
  std::vector<std::string> out;
  Walker walker(out, facts);
  for (const std::string& p : paths) {
    if (p.empty() || has_nul(p)) continue;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walker.run(p);
    } else if (S_ISREG(st.st_mode) && is_supported_image(p)) {
      out.push_back(p);
      if (facts) facts->push_back(facts_of(st));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths) { return expand(paths, nullptr); }

std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths, std::vector<FileFacts>& facts) {
  facts.clear();
  return expand(paths, &facts);
}

}  // namespace corvane::paths
