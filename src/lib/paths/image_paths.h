// Turning dropped or picked paths into the list of image files they stand
// for: folders walked in byte order of their entries, images chosen by
// extension. Nothing here fails; what cannot be read contributes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::paths {

// True when the final component's extension is jpg, jpeg, png, gif, webp or
// bmp, ignoring ASCII case. Looks at the name only.
bool is_supported_image(std::string_view path);

// Each path in order: a folder (or a link to one) is replaced by the supported
// images below it, at any depth, subfolders expanded where their names sort;
// a regular file with a supported extension is kept byte for byte; anything
// else is dropped. Links to folders are followed, but a folder (device and
// inode) already walked in this call, from an earlier path or through a link,
// contributes nothing again. Files reached under two names are listed under both.
std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths);

// What the one stat of a listed file told.
struct FileFacts {
  // Bytes of a regular file; -1 for anything else, or where the file could not be examined.
  std::int64_t size = -1;
  // Last modification, whole milliseconds since the epoch; none where the file could not be examined.
  std::optional<std::int64_t> mtime_ms;
  bool operator==(const FileFacts&) const = default;
};

// The same expansion, with each listed file's facts in `facts` (one entry per
// path; a dangling link has none, a special file no size). One stat per listed
// file; a top-level file's is the one the expansion makes anyway.
std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths, std::vector<FileFacts>& facts);

}  // namespace corvane::paths
