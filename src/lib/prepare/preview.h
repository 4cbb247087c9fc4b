// Small pictures of local files for the task table, made with libvips' shrink-on-load so a large
// photo is never decoded whole, and a bounded cache of the encoded results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "result/result.h"

namespace corvane::prepare {

struct Preview {
  std::string bytes;  // a JPEG, or a PNG where the picture has transparency
  std::string mime;
};

// Edges a preview may be asked for; anything outside is clamped to them.
inline constexpr unsigned kMinPreviewEdge = 16;
inline constexpr unsigned kMaxPreviewEdge = 512;

// A picture of `path` upright (its orientation applied), at most `edge` pixels on its longer side
// and never larger than the image itself. Fails with the reason when the file cannot be decoded.
// Blocking: call it on a worker thread.
Result<Preview> make_preview(const std::string& path, unsigned edge);

// Which file, as it is now, at which edge: a file changed on disk has a new key.
struct PreviewKey {
  std::string path;
  unsigned edge = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const PreviewKey&) const = default;
};

// The key of `path` as it is on disk now; nothing when it cannot be examined.
std::optional<PreviewKey> preview_key(const std::string& path, unsigned edge);

// Least recently used previews, holding at most `max_bytes` of encoded pictures. Thread-safe.
class PreviewCache {
 public:
  explicit PreviewCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  std::optional<Preview> find(const PreviewKey& key);
  void put(const PreviewKey& key, Preview preview);
  std::size_t bytes() const;

 private:
  struct KeyHash {
    std::size_t operator()(const PreviewKey& k) const;
  };
  using Entry = std::pair<PreviewKey, Preview>;

  mutable std::mutex mutex_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<PreviewKey, std::list<Entry>::iterator, KeyHash> index_;
};

}  // namespace corvane::prepare
