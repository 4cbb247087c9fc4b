// Images made ready before they leave: location or all metadata removed without re-encoding, and an
// image larger than the host takes scaled down and re-encoded in its own format until it fits. The
// original is never changed; what is sent is a private copy, removed when its owner lets it go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "result/result.h"

namespace corvane::prepare {

struct Options {
  bool remove_location = false;            // GPS in EXIF, location fields in XMP and IPTC
  bool remove_metadata = false;            // EXIF (but the orientation), XMP, IPTC, comments; the colour profile stays
  std::optional<std::uint64_t> max_edge;   // pixels, the longer side
  std::optional<std::uint64_t> max_bytes;  // size of the file sent

  bool any() const { return remove_location || remove_metadata || max_edge || max_bytes; }
};

// A prepared copy in the private folder; the file goes with the last owner (moved, never copied).
class PreparedFile {
 public:
  PreparedFile() = default;
  PreparedFile(std::string path, std::string file_name) : path_(std::move(path)), file_name_(std::move(file_name)) {}
  PreparedFile(PreparedFile&& other) noexcept { *this = std::move(other); }
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  const std::string& path() const { return path_; }
  // The name the host is told: the original's, with the new extension when the format changed.
  const std::string& file_name() const { return file_name_; }

 private:
  std::string path_;
  std::string file_name_;
};

// What preparing gave: the copy to send; nothing when the original is to be sent as it is (nothing to
// change); or why it could not be done (the text after "Failed to prepare image: ", kind prepare_failed).
using Prepared = Result<std::optional<PreparedFile>>;

// Prepares `source`, whose name for the host is `file_name`, into `folder` (made 0700 when missing;
// the copy is 0600). Blocking: call it on a worker thread.
Prepared prepare_image(const std::string& source, std::string_view file_name, const Options& options,
                       const std::string& folder);

// $XDG_CACHE_HOME/corvane-uploader/prepared (or ~/.cache/...), where copies are made.
std::string default_folder();

// Removes copies a run that ended without cleaning up left in `folder`.
void remove_leftovers(const std::string& folder);

}  // namespace corvane::prepare
