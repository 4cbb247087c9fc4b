/*
 * Reads a finished workbook back through its descriptor and refuses it when the package, an XML
 * part or the sheet's cells do not hold up. Each zip member is unpacked whole; XML members also go
 * piece by piece through an XmlReader, and for the sheet part that reader drives SheetCells, which
 * rebuilds a CellDigest. That digest must equal the one the caller gathered while writing, so both
 * sides have to add the same zero-based places and unescaped texts in the same order.
 */
#include "exporting/package_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "exporting/cell_escape.h"
#include "exporting/xml_reader.h"
#include "os/error_text.h"

namespace corvane::exporting::detail {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// Reads the cells of a sheet part into a digest.
class SheetCells final : public XmlHandler {
 public:
  Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) override {
    if (name == "row") {
      const std::string* r = find(attributes, "r");
      std::uint64_t row = 0;
      // Rows must rise strictly but may leave gaps: the horizontal layout goes from row 4 to row
      // 6. Starting `row_` at 0 lets row 1 be the first.
      if (!r || !parse_number(*r, row) || row == 0 || row <= row_)
        return fail(ErrorKind::local_file, "a row out of order");
      row_ = row;
      in_row_ = true;
    } else if (name == "c") {
      const std::string* r = find(attributes, "r");
      std::uint64_t row = 0;
      if (!in_row_ || !r || !parse_ref(*r, row, col_) || row != row_)
        return fail(ErrorKind::local_file, "a cell out of place");
      const std::string* t = find(attributes, "t");
      // A cell without a type passes and enters the digest with an empty text unless text elements
      // follow.
      if (t && *t != "inlineStr") return fail(ErrorKind::local_file, "a cell that is not text");
      in_cell_ = true;
      text_.clear();
    } else if (name == "t" && in_cell_) {
      // Several text elements in one cell add up, since `text_` is cleared only where a cell
      // starts.
      in_text_ = true;
    }
    return done();
  }
  Status end(std::string_view name) override {
    if (name == "row") {
      in_row_ = false;
    } else if (name == "c") {
      // The sheet counts rows from 1 and holds escaped text, while the digest of the written cells
      // took rows from 0 and texts before escaping. Cell "C12" is thus added as row 11, column 2.
      cells_.add(row_ - 1, col_, unescape_cell_text(text_));
      in_cell_ = false;
    } else if (name == "t") {
      in_text_ = false;
    }
    return done();
  }
  Status text(std::string_view data) override {
    if (!in_text_) return done();
    // One text can arrive in several calls, so the limit applies to the running total.
    if (text_.size() + data.size() > kMaxCellBytes) return fail(ErrorKind::local_file, "a cell text far too long");
    text_.append(data);
    return done();
  }
  const CellDigest& cells() const { return cells_; }

 private:
  // 32,767 * 7 is 229,369 bytes, well below the 1,048,576 allowed here.
  static constexpr std::size_t kMaxCellBytes = 1 << 20;  // 32,767 characters, each escaped at most 7 bytes

  static const std::string* find(const std::vector<XmlAttribute>& attributes, std::string_view name) {
    for (const XmlAttribute& a : attributes) {
      if (a.name == name) return &a.value;
    }
    return nullptr;
  }
  static bool parse_number(std::string_view s, std::uint64_t& out) {
    // Nine digits give at most 999,999,999, so the sum below cannot overflow. `out` may hold a
    // partial number when a later character is refused.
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
    // A fourth letter is left for parse_number, which refuses it.
    while (letters < s.size() && letters < 3 && s[letters] >= 'A' && s[letters] <= 'Z') {
      // Letters count in base 26 from A = 1: "AA" gives 1 * 26 + 1 = 27, and the decrement below
      // makes it column 26, the one after "Z" at 25.
      col = col * 26 + static_cast<std::uint64_t>(s[letters] - 'A' + 1);
      ++letters;
    }
    if (letters == 0) return false;
    --col;
    return parse_number(s.substr(letters), row);
  }

  // Order matters to the digest, so cells swapped within a row change it although start() does not
  // compare columns.
  CellDigest cells_;
  std::string text_;
  std::uint64_t row_ = 0;
  std::uint64_t col_ = 0;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_text_ = false;
};

struct ZipClose {
  // Closes the archive without writing anything back to the file.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// What a libzip failure says about the package; the archive's error when `code` is not its own.
std::string describe_zip_error(int code, int sys) {
  switch (code) {
    case ZIP_ER_NOZIP:
      return "the workbook file has no directory";
    case ZIP_ER_INCONS:
      return "the workbook file's directory is damaged";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
      // With no system error to quote, a failed read, seek or open is reported as a file that ends
      // too early.
      return sys != 0 ? os::describe_error(sys) : std::string("the workbook file is cut short");
    case ZIP_ER_EOF:
      return "the workbook file is cut short";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
      return "unexpected packing method in the workbook";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "the workbook's compressed data is damaged";
    case ZIP_ER_MEMORY:
      return "cannot unpack the workbook to check it";
    default:
      return "the workbook file is damaged";
  }
}

std::string describe_zip_error(zip_error_t* error) {
  return describe_zip_error(zip_error_code_zip(error), zip_error_code_system(error));
}

// Unpacks one member whole, handing every piece to `reader` when there is one; libzip checks the
// sizes and the checksum its directory gives as the last piece is read.
Status unpack(zip_t* archive, zip_uint64_t index, XmlReader* reader, bool& damaged) {
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, 0));
  if (!file) return fail(ErrorKind::local_file, describe_zip_error(zip_get_error(archive)));
  std::vector<char> buf(kChunk);
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(file.get());
      // A checksum or size that disagrees with the directory: the part is damaged, no more to say.
      if (zip_error_code_zip(error) == ZIP_ER_CRC || zip_error_code_zip(error) == ZIP_ER_INCONS) {
        // Returned as success with the flag set, so the caller must test `damaged` before it
        // trusts the part or calls finish().
        damaged = true;
        return done();
      }
      return fail(ErrorKind::local_file, describe_zip_error(error));
    }
    if (n == 0) return done();
    // Members without a reader are still read to the end, because the checksum is compared only
    // there.
    if (reader) {
      if (auto fed = reader->feed(std::string_view(buf.data(), static_cast<std::size_t>(n))); !fed) return fed;
    }
  }
}

// A part's fault, named with the part; its kind stays (running out of memory is not damage).
Failure part_damaged(const std::string& name, const Error& fault) {
  return fail(fault.kind, "the workbook's part " + name + " is damaged: " + fault.text);
}

}  // namespace

Status check_package(int fd, const CellDigest* written) {
  // libzip owns the descriptor it is given: it gets its own copy.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // The copy shares its file offset with `fd`, so reading the package can move the caller's
  // position.
  if (own < 0) return fail(ErrorKind::local_file, os::describe_error(errno));
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> archive(zip_fdopen(own, ZIP_CHECKCONS, &code));
  if (!archive) {
    // Saved before close(), which may overwrite errno.
    const int sys = errno;
    ::close(own);  // not taken on failure
    return fail(ErrorKind::local_file,
                describe_zip_error(code, code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_OPEN ? sys : 0));
  }
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  bool seen_sheet = false;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(ErrorKind::local_file, describe_zip_error(zip_get_error(archive.get())));
    const std::string name(raw_name);
    const bool is_xml = name.ends_with(".xml") || name.ends_with(".rels");
    const bool is_sheet = name == kSheetPart;
    if (is_sheet) seen_sheet = true;
    SheetCells cells;
    // XML parts other than the sheet are read with no handler; for members that are not XML the
    // reader stays unused.
    XmlReader reader(is_sheet ? &cells : nullptr);
    bool damaged = false;
    if (auto unpacked = unpack(archive.get(), static_cast<zip_uint64_t>(i), is_xml ? &reader : nullptr, damaged);
        !unpacked) {
      return part_damaged(name, unpacked.error());
    }
    if (damaged) return fail(ErrorKind::local_file, "the workbook's part " + name + " is damaged");
    if (is_xml) {
      // Has to follow the last piece: only then can the reader tell whether the document is
      // complete.
      if (auto read = reader.finish(); !read) return part_damaged(name, read.error());
    }
    if (is_sheet && written) {
      // The counts are compared first so that the error can give both numbers; the digests then
      // catch a changed place or text among equally many cells.
      if (cells.cells().cells() != written->cells()) {
        return fail(ErrorKind::local_file, "the workbook's sheet holds " + std::to_string(cells.cells().cells()) +
                                               " cells where " + std::to_string(written->cells()) + " were written");
      }
      if (!(cells.cells() == *written))
        return fail(ErrorKind::local_file, "the workbook's sheet does not hold the texts written");
    }
  }
  // Without a sheet part the comparison above never ran, so its absence must fail by itself. A
  // null `written` skips both and leaves the checks of the package and its parts.
  if (written && !seen_sheet) return fail(ErrorKind::local_file, "the workbook has no sheet");
  return done();
}

}  // namespace corvane::exporting::detail
