#include "exporting/package_check.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "exporting/replace_file.h"

namespace corvane::exporting::detail {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kChunk = 1 << 16;
constexpr std::size_t kKeep = 256;  // enough of each end to see the root element

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `n` bytes at `offset`; false when the file is shorter.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n, int& err) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (got == 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

struct Ends {
  std::string head;
  std::string tail;
  std::uint64_t size = 0;
};

void keep(Ends& ends, const unsigned char* data, std::size_t n) {
  const char* p = reinterpret_cast<const char*>(data);
  if (ends.head.size() < kKeep) ends.head.append(p, std::min(n, kKeep - ends.head.size()));
  ends.tail.append(p, n);
  if (ends.tail.size() > kKeep) ends.tail.erase(0, ends.tail.size() - kKeep);
  ends.size += n;
}

struct InflateEnd {
  void operator()(z_stream* z) const { inflateEnd(z); }
};

// Unpacks one member, keeping only its first and last bytes.
std::optional<std::string> unpack(int fd, std::uint64_t offset, std::uint64_t packed, int method, Ends& ends) {
  int err = 0;
  std::vector<unsigned char> in(kChunk), out(kChunk);
  z_stream z{};
  std::unique_ptr<z_stream, InflateEnd> guard;
  if (method == Z_DEFLATED) {
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::string("cannot unpack the workbook to check it");
    guard.reset(&z);
  } else if (method != 0) {
    return std::string("unexpected packing method in the workbook");
  }
  int status = Z_OK;
  while (packed > 0 && status != Z_STREAM_END) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packed, kChunk));
    if (!read_at(fd, offset, in.data(), n, err)) {
      return err ? describe_os_error(err) : std::string("the workbook file is cut short");
    }
    offset += n;
    packed -= n;
    if (method == 0) {
      keep(ends, in.data(), n);
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return std::string("the workbook's compressed data is damaged");
      }
      keep(ends, out.data(), out.size() - z.avail_out);
    } while (z.avail_in > 0 && status != Z_STREAM_END);
  }
  return std::nullopt;
}

// "<?xml ...?>\n<worksheet xmlns=...>...</worksheet>" is complete; anything cut short is not.
bool is_complete_xml(const Ends& ends) {
  std::string_view head = ends.head;
  if (head.substr(0, 5) == "<?xml") {
    const auto decl_end = head.find("?>");
    if (decl_end == std::string_view::npos) return false;
    head.remove_prefix(decl_end + 2);
  }
  const auto open = head.find('<');
  if (open == std::string_view::npos) return false;
  const auto name_end = head.find_first_of(" \t\r\n/>", open + 1);
  if (name_end == std::string_view::npos) return false;
  const std::string close = "</" + std::string(head.substr(open + 1, name_end - open - 1)) + ">";
  std::string_view tail = ends.tail;
  while (!tail.empty() && std::strchr(" \t\r\n", tail.back())) tail.remove_suffix(1);
  return tail.size() >= close.size() && tail.substr(tail.size() - close.size()) == close;
}

}  // namespace

std::optional<std::string> check_package(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return describe_os_error(errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndRecordSize) return std::string("the workbook file is cut short");

  int err = 0;
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndRecordSize + kMaxCommentSize));
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, file_size - tail_size, tail.data(), tail_size, err)) {
    return err ? describe_os_error(err) : std::string("the workbook file is cut short");
  }
  std::size_t at = tail_size - kEndRecordSize + 1;
  const unsigned char* end_record = nullptr;
  while (at-- > 0) {
    if (u32(&tail[at]) == kEndOfDirectory) {
      end_record = &tail[at];
      break;
    }
  }
  if (!end_record) return std::string("the workbook file has no directory");
  const std::uint16_t entries = u16(end_record + 10);
  const std::uint32_t dir_size = u32(end_record + 12);
  const std::uint32_t dir_offset = u32(end_record + 16);
  if (static_cast<std::uint64_t>(dir_offset) + dir_size > file_size) {
    return std::string("the workbook file's directory is damaged");
  }

  std::vector<unsigned char> dir(dir_size);
  if (!read_at(fd, dir_offset, dir.data(), dir_size, err)) {
    return err ? describe_os_error(err) : std::string("the workbook file is cut short");
  }
  std::size_t pos = 0;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (pos + 46 > dir.size() || u32(&dir[pos]) != kDirectoryEntry) {
      return std::string("the workbook file's directory is damaged");
    }
    const unsigned char* e = &dir[pos];
    const int method = u16(e + 10);
    const std::uint32_t packed = u32(e + 20);
    const std::uint32_t unpacked = u32(e + 24);
    const std::size_t name_len = u16(e + 28);
    const std::size_t skip = name_len + u16(e + 30) + u16(e + 32);
    const std::uint32_t local = u32(e + 42);
    if (pos + 46 + name_len > dir.size()) return std::string("the workbook file's directory is damaged");
    const std::string name(reinterpret_cast<const char*>(e + 46), name_len);
    pos += 46 + skip;

    unsigned char header[30];
    if (!read_at(fd, local, header, sizeof header, err) || u32(header) != kLocalHeader) {
      return err ? describe_os_error(err) : std::string("the workbook file is damaged");
    }
    const std::uint64_t data = static_cast<std::uint64_t>(local) + 30 + u16(header + 26) + u16(header + 28);
    Ends ends;
    if (auto failure = unpack(fd, data, packed, method, ends)) return failure;
    if (ends.size != unpacked) return "the workbook's part " + name + " is damaged";
    const bool is_xml = name.ends_with(".xml") || name.ends_with(".rels");
    if (is_xml && !is_complete_xml(ends)) return "the workbook's part " + name + " was cut short while writing";
  }
  return std::nullopt;
}

}  // namespace corvane::exporting::detail
