#include "prepare/prepare_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "os/error_text.h"
#include "os/unique_fd.h"
#include "prepare/libraries.h"

namespace corvane::prepare {
namespace {

// Copies are named with this prefix, so that a sweep removes only what was made here.
constexpr std::string_view kPrefix = "prepared-";

enum class Format { kJpeg, kPng, kGif, kWebp, kBmp, kOther };

Format sniff(const std::string& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Format::kOther;
  unsigned char head[12] = {};
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::kJpeg;
  if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::kPng;
  if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) return Format::kGif;
  if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return Format::kWebp;
  if (n >= 2 && head[0] == 'B' && head[1] == 'M') return Format::kBmp;
  return Format::kOther;
}

// Formats whose metadata exiv2 can rewrite in place, leaving the image data as it was.
bool edits_metadata(Format f) { return f == Format::kJpeg || f == Format::kPng || f == Format::kWebp; }

const char* saved_extension(Format f) {
  switch (f) {
    case Format::kJpeg:
      return ".jpg";
    case Format::kPng:
    case Format::kBmp:  // no encoder for BMP: a shrunk BMP goes as PNG
      return ".png";
    case Format::kGif:
      return ".gif";
    case Format::kWebp:
      return ".webp";
    case Format::kOther:
      return "";
  }
  return "";
}

std::string replace_extension(std::string_view name, const char* ext) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return std::string(stem) + ext;
}

}  // namespace

void init_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    VIPS_INIT("corvane-uploader");
    // Nothing is logged: a file that cannot be read fails its upload with the reason instead.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Nothing is looked at twice, and a file changed on disk must be read anew.
    vips_cache_set_max(0);
    // Images are prepared one a thread, as many at once as there are cores: a pipeline of its own
    // threads each would multiply the buffers in memory by the cores again and gain nothing.
    vips_concurrency_set(1);
    // The XMP toolkit is not thread-safe by itself; exiv2 takes this lock around it.
    static std::mutex xmp_mutex;
    Exiv2::XmpParser::initialize(
        [](void* m, bool lock) {
          auto* mutex = static_cast<std::mutex*>(m);
          if (lock) {
            mutex->lock();
          } else {
            mutex->unlock();
          }
        },
        &xmp_mutex);
  });
}

std::string vips_reason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);  // the first line says what failed
  return text.empty() ? "the image could not be decoded" : text;
}

namespace {

struct VipsUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, VipsUnref>;

// ---- metadata ----

bool starts_with_any(const std::string& key, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return key.rfind(p, 0) == 0; });
}

bool is_location_key(const std::string& key) {
  return starts_with_any(
      key, {"Exif.GPSInfo.", "Exif.Image.GPSTag", "Xmp.exif.GPS", "Xmp.exifEX.GPS", "Xmp.photoshop.City",
            "Xmp.photoshop.State", "Xmp.photoshop.Country", "Xmp.iptc.Location", "Xmp.iptc.CountryCode",
            "Xmp.iptcExt.LocationCreated", "Xmp.iptcExt.LocationShown", "Iptc.Application2.City",
            "Iptc.Application2.SubLocation", "Iptc.Application2.ProvinceState", "Iptc.Application2.CountryCode",
            "Iptc.Application2.CountryName", "Iptc.Application2.LocationCode", "Iptc.Application2.LocationName"});
}

// Removes what the options say from `image`'s metadata (read already); true when anything went.
bool strip(Exiv2::Image& image, const Options& options) {
  bool changed = false;
  Exiv2::ExifData& exif = image.exifData();
  for (auto it = exif.begin(); it != exif.end();) {
    const std::string key = it->key();
    const bool drop = options.remove_metadata ? key != "Exif.Image.Orientation" : is_location_key(key);
    if (drop) {
      it = exif.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  Exiv2::XmpData& xmp = image.xmpData();
  for (auto it = xmp.begin(); it != xmp.end();) {
    if (options.remove_metadata || is_location_key(it->key())) {
      it = xmp.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (options.remove_metadata && !image.xmpPacket().empty()) {
    image.clearXmpPacket();
    changed = true;
  }
  Exiv2::IptcData& iptc = image.iptcData();
  for (auto it = iptc.begin(); it != iptc.end();) {
    if (options.remove_metadata || is_location_key(it->key())) {
      it = iptc.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (options.remove_metadata && !image.comment().empty()) {
    image.clearComment();
    changed = true;
  }
  return changed;
}

void strip_in_place(const std::string& path, const Options& options) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  if (strip(*image, options)) image->writeMetadata();
}

// ---- files ----

Status make_folder(const std::string& folder) {
  std::string partial;
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      partial = folder.substr(0, i);
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(ErrorKind::local_file, os::error_message(errno));
    }
  }
  // The copies are the user's pictures: nobody else may list or read them.
  if (::chmod(folder.c_str(), 0700) != 0) return fail(ErrorKind::local_file, os::error_message(errno));
  return done();
}

// A new empty file (0600) in `folder` whose name ends in `ext`.
Result<std::pair<os::UniqueFd, std::string>> new_copy(const std::string& folder, const char* ext) {
  std::string templ = folder + "/" + std::string(kPrefix) + "XXXXXX" + ext;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), static_cast<int>(std::strlen(ext)));
  if (fd < 0) return fail(ErrorKind::local_file, os::error_message(errno));
  ::fchmod(fd, 0600);
  return std::pair<os::UniqueFd, std::string>{os::UniqueFd(fd), std::string(buf.data())};
}

Status write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::local_file, os::error_message(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return done();
}

Status read_all(const std::string& source, std::string& out) {
  os::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(ErrorKind::local_file, os::error_message(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 1 << 16> buf{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::local_file, os::error_message(errno));
    }
    if (n == 0) return done();
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

// ---- scaling ----

struct Encoded {
  void* data = nullptr;
  std::size_t size = 0;
  ~Encoded() { g_free(data); }
};

// The image scaled to fit `edge` (upright, profile kept) and encoded as `format` at `quality`.
Status encode(const std::string& source, std::uint64_t edge, Format format, int quality, Encoded& out) {
  VipsImage* raw = nullptr;
  const int side = static_cast<int>(std::min<std::uint64_t>(edge, VIPS_MAX_COORD));
  if (vips_thumbnail(source.c_str(), &raw, side, "height", side, "size", VIPS_SIZE_DOWN, "fail_on",
                     VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    return fail(ErrorKind::prepare_failed, vips_reason());
  }
  ImagePtr image(raw);
  int rc = -1;
  switch (format) {
    case Format::kJpeg:
      rc = vips_jpegsave_buffer(image.get(), &out.data, &out.size, "Q", quality, "optimize_coding", TRUE, nullptr);
      break;
    case Format::kWebp:
      rc = vips_webpsave_buffer(image.get(), &out.data, &out.size, "Q", quality, nullptr);
      break;
    case Format::kGif:
      rc = vips_gifsave_buffer(image.get(), &out.data, &out.size, nullptr);
      break;
    default:
      rc = vips_pngsave_buffer(image.get(), &out.data, &out.size, "compression", 9, nullptr);
      break;
  }
  if (rc != 0) return fail(ErrorKind::prepare_failed, vips_reason());
  return done();
}

bool has_quality(Format f) { return f == Format::kJpeg || f == Format::kWebp; }

}  // namespace

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
    file_name_ = std::exchange(other.file_name_, {});
  }
  return *this;
}

PreparedFile::~PreparedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Prepared prepare_image(const std::string& source, std::string_view file_name, const Options& options,
                       const std::string& folder) {
  if (!options.any()) return std::optional<PreparedFile>{};
  try {
    init_libraries();
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(ErrorKind::local_file, os::error_message(errno));
    const Format format = sniff(source);
    const bool may_scale = options.max_edge || options.max_bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool animated = false;
    // Bytes in no image format we know carry no metadata we could remove: with nothing to shrink they
    // go as they are, as the host decides about them anyway.
    if (format == Format::kOther && !may_scale) return std::optional<PreparedFile>{};
    // The header is read for every image: one that cannot be read fails here, before anything is sent.
    {
      VipsImage* raw = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      if (!raw) return fail(ErrorKind::prepare_failed, vips_reason());
      ImagePtr header(raw);
      width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
      height = static_cast<std::uint64_t>(vips_image_get_page_height(header.get()));
      animated = vips_image_get_n_pages(header.get()) > 1;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t longest = std::max(width, height);
    const bool too_wide = options.max_edge && longest > *options.max_edge;
    const bool too_big = options.max_bytes && size > *options.max_bytes;
    if (animated && (too_wide || too_big)) {
      // Re-encoding would lose frames or timing: an animation goes as it is or not at all.
      if (too_big)
        return fail(ErrorKind::prepare_failed,
                    "an animated GIF is never altered, and this one is larger than the limit");
      return std::optional<PreparedFile>{};
    }
    // The copy's own files are part of preparing it, and fail as such.
    if (auto made = make_folder(folder); !made) return fail(ErrorKind::prepare_failed, made.error().text);

    if (may_scale && !animated && (too_wide || too_big)) {
      const Format out_format = format == Format::kOther ? Format::kJpeg : format;
      const char* ext = saved_extension(out_format);
      static constexpr std::array<int, 7> kQualities = {90, 82, 75, 68, 60, 52, 45};
      std::uint64_t edge = options.max_edge ? std::min(*options.max_edge, longest) : longest;
      for (;;) {
        for (std::size_t q = 0; q < (has_quality(out_format) ? kQualities.size() : 1); ++q) {
          Encoded encoded;
          if (auto encoded_ok = encode(source, edge, out_format, kQualities[q], encoded); !encoded_ok)
            return fail(std::move(encoded_ok).error());
          if (options.max_bytes && encoded.size > *options.max_bytes) continue;
          auto made = new_copy(folder, ext);
          if (!made) return fail(ErrorKind::prepare_failed, made.error().text);
          auto& [fd, path] = *made;
          PreparedFile copy(path, replace_extension(file_name, ext));
          if (auto written = write_all(fd.get(), encoded.data, encoded.size); !written)
            return fail(ErrorKind::prepare_failed, written.error().text);
          fd.reset();
          if (options.remove_location || options.remove_metadata) strip_in_place(copy.path(), options);
          return std::optional<PreparedFile>(std::move(copy));
        }
        // Even the lowest quality is too large: fewer pixels, a fifth less on each side.
        if (edge < 64) return fail(ErrorKind::prepare_failed, "the image cannot be made as small as the limit");
        edge = edge * 4 / 5;
      }
    }

    if (!(options.remove_location || options.remove_metadata) || !edits_metadata(format)) {
      return std::optional<PreparedFile>{};
    }
    // Read once and edited in memory, then written once: the copy costs one read and one write.
    Exiv2::DataBuf edited;
    {
      std::string bytes;
      if (auto read = read_all(source, bytes); !read) return fail(std::move(read).error());
      auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                             static_cast<long>(bytes.size()));
      image->readMetadata();
      if (!strip(*image, options)) return std::optional<PreparedFile>{};
      image->writeMetadata();
      Exiv2::BasicIo& out = image->io();
      out.open();
      edited = out.read(static_cast<long>(out.size()));
      out.close();
    }
    const char* ext = saved_extension(format);
    auto made = new_copy(folder, ext);
    if (!made) return fail(ErrorKind::prepare_failed, made.error().text);
    auto& [fd, path] = *made;
    PreparedFile copy(path, std::string(file_name));
    if (auto written = write_all(fd.get(), edited.pData_, static_cast<std::size_t>(edited.size_)); !written)
      return fail(ErrorKind::prepare_failed, written.error().text);
    fd.reset();
    return std::optional<PreparedFile>(std::move(copy));
  } catch (const Exiv2::AnyError& e) {
    return fail(ErrorKind::prepare_failed, std::string(e.what()));
  } catch (const std::bad_alloc&) {
    return fail(ErrorKind::prepare_failed, std::string("out of memory"));
  } catch (const std::exception& e) {
    return fail(ErrorKind::prepare_failed, std::string(e.what()));
  }
}

std::string default_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : "/tmp") + "/.cache";
  }
  return base + "/corvane-uploader/prepared";
}

void remove_leftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.rfind(kPrefix, 0) == 0) ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace corvane::prepare
