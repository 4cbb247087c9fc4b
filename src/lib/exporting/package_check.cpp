/*
 * Reads a finished workbook back through its descriptor and reports the first thing that does not
 * add up, before the caller commits it. check_package finds the zip directory at the end of the
 * file, walks its entries, and has unpack stream each member through a CRC and, for XML parts, an
 * XmlReader. On the sheet part that reader drives SheetCells, which rebuilds a CellDigest from the
 * rows and cells it meets. That digest is then compared with the one filled while writing, so
 * texts lost or changed on the way to disk show up.
 */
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

#include "exporting/cell_escape.h"
#include "exporting/replace_file.h"
#include "exporting/xml_reader.h"
#include "os/error_text.h"

namespace corvane::exporting::detail {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kChunk = 1 << 16;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 50 4B 05 06 read as 0x06054b50.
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
    // End of file leaves err as the caller set it, so a caller that starts it at 0 can tell a
    // short file from a failed read.
    if (got == 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Reads the cells of a sheet part into a digest.
class SheetCells final : public XmlHandler {
 public:
  std::optional<std::string> start(std::string_view name, const std::vector<XmlAttribute>& attributes) override {
    if (name == "row") {
      const std::string* r = find(attributes, "r");
      std::uint64_t row = 0;
      // Rows must rise but may skip numbers, as the horizontal layout leaves an empty row between
      // blocks: 6 after 4 passes, a second 4 does not.
      if (!r || !parse_number(*r, row) || row == 0 || row <= row_) return std::string("a row out of order");
      row_ = row;
      in_row_ = true;
    } else if (name == "c") {
      const std::string* r = find(attributes, "r");
      std::uint64_t row = 0;
      if (!in_row_ || !r || !parse_ref(*r, row, col_) || row != row_) return std::string("a cell out of place");
      const std::string* t = find(attributes, "t");
      // A cell without a type is accepted too; if it has no t element inside, it still counts,
      // with an empty text.
      if (t && *t != "inlineStr") return std::string("a cell that is not text");
      in_cell_ = true;
      text_.clear();
    } else if (name == "t" && in_cell_) {
      in_text_ = true;
    }
    return std::nullopt;
  }
  std::optional<std::string> end(std::string_view name) override {
    if (name == "row") {
      in_row_ = false;
    } else if (name == "c") {
      // The sheet numbers rows from 1, the digest from 0. Unescaping waits for the end of the cell
      // because an escape could be split between two calls of text().
      cells_.add(row_ - 1, col_, unescape_cell_text(text_));
      in_cell_ = false;
    } else if (name == "t") {
      in_text_ = false;
    }
    return std::nullopt;
  }
  std::optional<std::string> text(std::string_view data) override {
    if (!in_text_) return std::nullopt;
    if (text_.size() + data.size() > kMaxCellBytes) return std::string("a cell text far too long");
    text_.append(data);
    return std::nullopt;
  }
  const CellDigest& cells() const { return cells_; }

 private:
  static constexpr std::size_t kMaxCellBytes = 1 << 20;  // 32,767 characters, each escaped at most 7 bytes

  static const std::string* find(const std::vector<XmlAttribute>& attributes, std::string_view name) {
    for (const XmlAttribute& a : attributes) {
      if (a.name == name) return &a.value;
    }
    return nullptr;
  }
  static bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 9) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  }
  // "C12" is column 2 of row 12.
  static bool parse_ref(std::string_view s, std::uint64_t& row, std::uint64_t& col) {
    std::size_t letters = 0;
    col = 0;
    while (letters < s.size() && letters < 3 && s[letters] >= 'A' && s[letters] <= 'Z') {
      // Letters act as base-26 digits from 1 to 26: AA gives 1 * 26 + 1 = 27, which the decrement
      // turns into column 26. A fourth letter is left to parse_number, which rejects it.
      col = col * 26 + static_cast<std::uint64_t>(s[letters] - 'A' + 1);
      ++letters;
    }
    if (letters == 0) return false;
    --col;
    return parse_number(s.substr(letters), row);
  }

  CellDigest cells_;
  std::string text_;
  std::uint64_t row_ = 0;
  std::uint64_t col_ = 0;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_text_ = false;
};

struct InflateEnd {
  void operator()(z_stream* z) const { inflateEnd(z); }
};

struct Member {
  std::uint64_t unpacked = 0;
  std::uint32_t crc = 0;
};

// Unpacks one member, handing every piece to `reader` when there is one.
std::optional<std::string> unpack(int fd, std::uint64_t offset, std::uint64_t packed, int method, XmlReader* reader,
                                  Member& out) {
  int err = 0;
  std::vector<unsigned char> in(kChunk), buf(kChunk);
  z_stream z{};
  // Holds z, which lives on the stack, only to call inflateEnd on every return path. It is set
  // after inflateInit2 succeeds, so a stored member never reaches inflateEnd.
  std::unique_ptr<z_stream, InflateEnd> guard;
  if (method == Z_DEFLATED) {
    // Negative window bits select raw deflate, because zip members carry no zlib header or
    // trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::string("cannot unpack the workbook to check it");
    guard.reset(&z);
  } else if (method != 0) {
    return std::string("unexpected packing method in the workbook");
  }
  out.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  auto take = [&](const unsigned char* data, std::size_t n) -> std::optional<std::string> {
    out.crc = static_cast<std::uint32_t>(crc32(out.crc, data, static_cast<uInt>(n)));
    out.unpacked += n;
    if (reader) return reader->feed(std::string_view(reinterpret_cast<const char*>(data), n));
    return std::nullopt;
  };
  int status = Z_OK;
  while (packed > 0 && status != Z_STREAM_END) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packed, kChunk));
    if (!read_at(fd, offset, in.data(), n, err)) {
      return err ? os::describe_error(err) : std::string("the workbook file is cut short");
    }
    offset += n;
    packed -= n;
    if (method == 0) {
      if (auto bad = take(in.data(), n)) return bad;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      status = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible. It can come up when the previous
      // call filled buf exactly and used all input: the loop then asks once more and may find
      // nothing left.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return std::string("the workbook's compressed data is damaged");
      }
      if (auto bad = take(buf.data(), buf.size() - z.avail_out)) return bad;
    } while ((z.avail_in > 0 || z.avail_out == 0) && status != Z_STREAM_END);
  }
  // Only deflate data marks its own end; a stored member is complete once its packed bytes are
  // used up.
  if (method == Z_DEFLATED && status != Z_STREAM_END) return std::string("the workbook's compressed data is cut short");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_package(int fd, const CellDigest* written) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os::describe_error(errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndRecordSize) return std::string("the workbook file is cut short");

  int err = 0;
  // A comment of up to 65,535 bytes may follow the 22-byte end record, so the record starts within
  // the last 65,557 bytes.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndRecordSize + kMaxCommentSize));
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, file_size - tail_size, tail.data(), tail_size, err)) {
    return err ? os::describe_error(err) : std::string("the workbook file is cut short");
  }
  // Starts one past the last offset where a whole record fits, because the loop decrements before
  // use: a 22-byte file gives 1 and tests offset 0 alone. Scanning backwards takes the match
  // nearest the end.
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
  // Adding in 64 bits keeps two large 32-bit fields from wrapping past this test, which also
  // limits the allocation below to the file's size.
  if (static_cast<std::uint64_t>(dir_offset) + dir_size > file_size) {
    return std::string("the workbook file's directory is damaged");
  }

  std::vector<unsigned char> dir(dir_size);
  if (!read_at(fd, dir_offset, dir.data(), dir_size, err)) {
    return err ? os::describe_error(err) : std::string("the workbook file is cut short");
  }
  std::size_t pos = 0;
  bool seen_sheet = false;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (pos + 46 > dir.size() || u32(&dir[pos]) != kDirectoryEntry) {
      return std::string("the workbook file's directory is damaged");
    }
    const unsigned char* e = &dir[pos];
    const int method = u16(e + 10);
    const std::uint32_t crc = u32(e + 16);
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
      return err ? os::describe_error(err) : std::string("the workbook file is damaged");
    }
    // The lengths come from the local header because its extra field may differ in size from the
    // directory's, and the data starts right after it.
    const std::uint64_t data = static_cast<std::uint64_t>(local) + 30 + u16(header + 26) + u16(header + 28);
    const bool is_xml = name.ends_with(".xml") || name.ends_with(".rels");
    const bool is_sheet = name == kSheetPart;
    if (is_sheet) seen_sheet = true;
    SheetCells cells;
    // Other XML parts are read without a handler; members that are not XML are checked by size and
    // CRC alone.
    XmlReader reader(is_sheet ? &cells : nullptr);
    Member member;
    if (auto failure = unpack(fd, data, packed, method, is_xml ? &reader : nullptr, member)) {
      return "the workbook's part " + name + " is damaged: " + *failure;
    }
    if (member.unpacked != unpacked || member.crc != crc) return "the workbook's part " + name + " is damaged";
    if (is_xml) {
      if (auto failure = reader.finish()) return "the workbook's part " + name + " is damaged: " + *failure;
    }
    if (is_sheet && written) {
      // Counts are compared first because they give a more telling message than a digest mismatch.
      if (cells.cells().cells() != written->cells()) {
        return "the workbook's sheet holds " + std::to_string(cells.cells().cells()) + " cells where " +
               std::to_string(written->cells()) + " were written";
      }
      if (!(cells.cells() == *written)) return std::string("the workbook's sheet does not hold the texts written");
    }
  }
  if (written && !seen_sheet) return std::string("the workbook has no sheet");
  return std::nullopt;
}

}  // namespace corvane::exporting::detail
