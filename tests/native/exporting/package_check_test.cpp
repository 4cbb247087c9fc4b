/*
 * Builds small ZIP packages in memory, some of them damaged on purpose, and checks what
 * check_package says about each. make_zip lays out the bytes, check writes them to a scratch file
 * and passes its descriptor on, and written_cells supplies the digest that the sheet has to match.
 * The sheet is put together from kHead, kRow1, kRow2 and kFoot, so a case can drop or alter one
 * piece.
 */
#include "exporting/package_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace corvane::exporting::detail {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Writes the low byte first, as ZIP requires; put32 builds on it, so 0x04034b50 comes out as the
// bytes "PK", 3, 4.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A ZIP package of stored (unpacked) members; `bad_crc` spoils the checksum of one.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& parts, int bad_crc = -1) {
  // body collects each member's header and data, dir the matching directory entries. They are
  // joined at the end, so an offset into body is also the offset in the file.
  std::string body, dir;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [name, data] = parts[i];
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // One flipped bit is enough. The wrong value goes into both the header and the directory, so
    // the two agree with each other and only the data contradicts them.
    if (static_cast<int>(i) == bad_crc) crc ^= 1;
    // Has to be taken before the header is appended, because the directory entry points at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(body.size());
    put32(body, 0x04034b50);
    put16(body, 20), put16(body, 0), put16(body, 0), put16(body, 0), put16(body, 0);
    put32(body, crc), put32(body, static_cast<std::uint32_t>(data.size())),
        put32(body, static_cast<std::uint32_t>(data.size()));
    put16(body, static_cast<unsigned>(name.size())), put16(body, 0);
    body += name + data;
    put32(dir, 0x02014b50);
    put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
    put32(dir, crc), put32(dir, static_cast<std::uint32_t>(data.size())),
        put32(dir, static_cast<std::uint32_t>(data.size()));
    put16(dir, static_cast<unsigned>(name.size())), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
    put32(dir, 0), put32(dir, offset);
    dir += name;
  }
  std::string out = body + dir;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, static_cast<unsigned>(parts.size())),
      put16(out, static_cast<unsigned>(parts.size()));
  put32(out, static_cast<std::uint32_t>(dir.size())), put32(out, static_cast<std::uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

const char kTypes[] = "<?xml version=\"1.0\"?>\n<Types xmlns=\"t\"><Default Extension=\"xml\"/></Types>";
const char kHead[] = "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"m\"><sheetData>";
const char kFoot[] = "</sheetData><pageMargins left=\"0.7\"/></worksheet>";
const char kRow1[] =
    "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c><c r=\"B1\" s=\"1\"/></row>";
const char kRow2[] =
    "<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> n_x0000_ul</t></is></c></row>";

// Must stay in step with kRow1 and kRow2. Positions count from zero, so C2 is (1, 2). The empty B1
// counts as a cell, &amp; is read as "&", and _x0000_ as a NUL, hence the explicit length of 5.
CellDigest written_cells() {
  CellDigest d;
  d.add(0, 0, "a&b");
  d.add(0, 1, "");
  d.add(1, 2, std::string(" n\0ul", 5));
  return d;
}

std::optional<std::string> check(const std::string& zip, bool with_digest = true) {
  ScratchDir dir;
  write_file(dir.file("p.xlsx"), zip);
  const int fd = ::open(dir.file("p.xlsx").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open";
  const CellDigest written = written_cells();
  auto out = error_of(check_package(fd, with_digest ? &written : nullptr));
  ::close(fd);
  return out;
}

const std::string kSheet = std::string(kHead) + kRow1 + kRow2 + kFoot;

TEST(PackageCheck, AcceptsAPackageHoldingTheCellsWritten) {
  EXPECT_EQ(check(make_zip({{"[Content_Types].xml", kTypes}, {kSheetPart, kSheet}})), std::nullopt);
}

TEST(PackageCheck, RefusesAPackageThatDoesNotHoldWhatWasWritten) {
  // In kRow1 the row tag takes 11 characters, the cell tag 30, <is> 4 and <t> 3, so 49 characters
  // end just after the "a" of the first text.
  const std::string cut_mid_row = kSheet.substr(0, std::string(kHead).size() + 49);
  // Offset 65 in kRow2 is where the 7 characters of _x0000_ start. Removing them keeps all 3 cells
  // but changes a text, so the digest has to catch it. Cutting the file to 100 bytes loses the
  // directory and end record, which come last.
  struct Case {
    const char* name;
    std::string zip;
    const char* expected;
  } cases[] = {
      // Rows lost while the closing tags still made it: well-formed, but short.
      {"rows-dropped", make_zip({{kSheetPart, std::string(kHead) + kRow1 + kFoot}}),
       "the workbook's sheet holds 2 cells where 3 were written"},
      {"cut-mid-row", make_zip({{kSheetPart, cut_mid_row}}),
       "the workbook's part xl/worksheets/sheet1.xml is damaged: cut short inside <t>"},
      {"text-changed",
       make_zip({{kSheetPart, std::string(kHead) + kRow1 + std::string(kRow2).replace(65, 7, "") + kFoot}}),
       "the workbook's sheet does not hold the texts written"},
      {"raw-noncharacter",
       make_zip({{kSheetPart, std::string(kHead) + kRow1 + std::string(kRow2).replace(65, 7, "\xef\xbf\xbf") + kFoot}}),
       "the workbook's part xl/worksheets/sheet1.xml is damaged: a byte that is not an XML character (line 2)"},
      {"other-part-cut", make_zip({{"[Content_Types].xml", std::string(kTypes).substr(0, 50)}, {kSheetPart, kSheet}}),
       "the workbook's part [Content_Types].xml is damaged: cut short inside markup (line 2)"},
      {"bad-checksum", make_zip({{"[Content_Types].xml", kTypes}, {kSheetPart, kSheet}}, 1),
       "the workbook's part xl/worksheets/sheet1.xml is damaged"},
      {"no-sheet", make_zip({{"[Content_Types].xml", kTypes}}), "the workbook has no sheet"},
      {"cut-file", make_zip({{kSheetPart, kSheet}}).substr(0, 100), "the workbook file has no directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.zip), c.expected);
  }
  // Without the cells written, only the form is checked.
  EXPECT_EQ(check(make_zip({{kSheetPart, std::string(kHead) + kRow1 + kFoot}}), false), std::nullopt);
}

}  // namespace
}  // namespace corvane::exporting::detail
