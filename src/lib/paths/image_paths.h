// Turning dropped or picked paths into the list of image files they stand
// for: folders walked in byte order of their entries, images chosen by
// extension. Nothing here fails; what cannot be read contributes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::paths {

// True when the final component's extension is jpg, jpeg, png, gif, webp or
// bmp, ignoring ASCII case. Looks at the name only.
bool is_supported_image(std::string_view path);

// Appends the supported images below `folder`, at any depth, subfolders
// expanded where their names sort. Links to folders are followed, but each
// folder (device and inode) is walked once: a second way to it adds nothing.
// Files reached under two names are still listed under both.
void collect_images(const std::string& folder, std::vector<std::string>& out);

// Each path in order: a folder (or a link to one) is replaced by its images,
// a regular file with a supported extension is kept byte for byte, anything
// else is dropped. A folder already walked in this call, from an earlier
// path or through a link, contributes nothing again.
std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths);

}  // namespace corvane::paths
