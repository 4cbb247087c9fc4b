/*
 * Makes small JPEG or PNG pictures of local images in memory and keeps recent ones in a cache
 * bounded by their encoded size. make_preview and preview_key clamp the edge to the same range, so
 * requests that would give the same picture share a key. The cache pairs a list in order of use
 * with an index of iterators into it; the list, the index and the byte count change together under
 * one mutex. The cache decodes nothing itself: filling it after a miss is left to the caller.
 */
#include "prepare/preview.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "prepare/libraries.h"

namespace corvane::prepare {
namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};

// Owns the memory libvips allocates for an encoded picture. g_free accepts null, so a save that
// failed before allocating needs no special case.
struct Buffer {
  void* data = nullptr;
  std::size_t size = 0;
  ~Buffer() { g_free(data); }
};

}  // namespace

Result<Preview> make_preview(const std::string& path, unsigned edge) {
  init_libraries();
  // An edge of 0 becomes 16 and one of 4000 becomes 512, so the cast to int cannot overflow.
  const int side = static_cast<int>(std::clamp(edge, kMinPreviewEdge, kMaxPreviewEdge));
  VipsImage* raw = nullptr;
  // Shrink-on-load decodes a JPEG at 1/2, 1/4 or 1/8 of its size; the picture comes out upright and in sRGB.
  if (vips_thumbnail(path.c_str(), &raw, side, "height", side, "size", VIPS_SIZE_DOWN, "export_profile", "srgb",
                     "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    return fail(ErrorKind::prepare_failed, vips_reason());
  }
  std::unique_ptr<VipsImage, ImageUnref> image(raw);
  Buffer out;
  Preview preview;
  int rc = -1;
  // JPEG has no alpha channel, so a transparent picture must go out as PNG to keep it.
  if (vips_image_hasalpha(image.get())) {
    rc = vips_pngsave_buffer(image.get(), &out.data, &out.size, "compression", 6, "strip", TRUE, nullptr);
    preview.mime = "image/png";
  } else {
    rc = vips_jpegsave_buffer(image.get(), &out.data, &out.size, "Q", 82, "strip", TRUE, nullptr);
    preview.mime = "image/jpeg";
  }
  if (rc != 0) return fail(ErrorKind::prepare_failed, vips_reason());
  preview.bytes.assign(static_cast<const char*>(out.data), out.size);
  return preview;
}

std::optional<PreviewKey> preview_key(const std::string& path, unsigned edge) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Whole nanoseconds, so two writes within one second can still give different keys: 2 s and 5 ns
  // become 2000000005.
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return PreviewKey{path, std::clamp(edge, kMinPreviewEdge, kMaxPreviewEdge), mtime,
                    static_cast<std::uint64_t>(st.st_size)};
}

std::size_t PreviewCache::KeyHash::operator()(const PreviewKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.path);
  for (std::uint64_t v : {static_cast<std::uint64_t>(k.edge), static_cast<std::uint64_t>(k.mtime_ns), k.size})
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::optional<Preview> PreviewCache::find(const PreviewKey& key) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing relinks the node without copying it, and its iterator stays valid, so the index needs
  // no update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void PreviewCache::put(const PreviewKey& key, Preview preview) {
  const std::size_t size = preview.bytes.size();
  std::lock_guard lock(mutex_);
  // Without this, the loop below would evict every entry and still end above the limit.
  if (size > max_bytes_) return;
  // An older entry under this key leaves first, so its bytes are not counted twice.
  if (const auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->second.bytes.size();
    order_.erase(it->second);
    index_.erase(it);
  }
  // With a limit of 100, 90 held and 30 coming in, entries go from the back until at most 70
  // remain.
  while (!order_.empty() && bytes_ + size > max_bytes_) {
    bytes_ -= order_.back().second.bytes.size();
    // The index entry goes before the list node, because the key is read from that node.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(preview));
  index_.emplace(key, order_.begin());
  bytes_ += size;
}

std::size_t PreviewCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace corvane::prepare
