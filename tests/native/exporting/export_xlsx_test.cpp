/*
 * Exports workbooks with export_xlsx and checks the message returned, the file left at the path
 * and the absence of stray files or open descriptors. Refusals for text length or sheet size come
 * back as bare messages, while failures to save carry the prefix "Failed to save Excel: ".
 * Successful exports are read back through check_package, in some tests against a CellDigest built
 * from the same items. The tests that cap file size run the export in a child process, and those
 * needing an immutable folder or a mounted disk are skipped where these are not available.
 */
#include "exporting/export_xlsx.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "exporting/file_stem.h"
#include "exporting/package_check.h"
#include "test_support.h"

namespace corvane::exporting {
namespace {

using testing::ImmutableFolder;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

const char kTooLong[] = "String exceeds Excel's limit of 32,767 characters.";
const char kOutOfRange[] = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";

std::vector<ExportItem> make_items(std::size_t n) {
  std::vector<ExportItem> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.push_back({"f" + std::to_string(i) + ".png", "u"});
  return items;
}

// Looks for the signature of a ZIP local file header, which a package with at least one member
// starts with.
bool is_zip(const std::string& bytes) { return bytes.size() > 4 && bytes.compare(0, 4, "PK\x03\x04") == 0; }

TEST(ExportXlsx, WritesAWorkbookAndReplacesAnOldFile) {
  ScratchDir dir;
  const std::string path = dir.file("out.xlsx");
  write_file(path, std::string(5000000, 'o'));
  ASSERT_EQ(error_of(export_xlsx(path, "vertical", 1, make_items(3), std::nullopt, std::nullopt)), std::nullopt);
  const std::string bytes = read_file(path);
  EXPECT_TRUE(is_zip(bytes));
  EXPECT_LT(bytes.size(), 5000000u);
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.xlsx"});
}

TEST(ExportXlsx, TextLimitCountsCharacters) {
  ScratchDir dir;
  // Each emoji is one character but 4 bytes in UTF-8 and 2 units in UTF-16. All 32,767 pass
  // although they take 131,068 bytes, and one more "x" makes 32,768 characters, which is refused.
  std::string emoji;
  for (int i = 0; i < 32767; ++i) emoji += "\xf0\x9f\x98\x80";
  EXPECT_EQ(error_of(export_xlsx(dir.file("a.xlsx"), "vertical", 1, {{"e.png", emoji}}, std::nullopt, std::nullopt)),
            std::nullopt);
  EXPECT_EQ(
      error_of(export_xlsx(dir.file("b.xlsx"), "vertical", 1, {{"e.png", emoji + "x"}}, std::nullopt, std::nullopt)),
      kTooLong);
  EXPECT_EQ(dir.names(), std::set<std::string>{"a.xlsx"});
}

TEST(ExportXlsx, RefusalsTouchNoFile) {
  const std::string too_long(32768, 'x');
  auto long_url = make_items(5);
  long_url[4].url = too_long;
  auto long_name = make_items(5);
  long_name[2].file_name = too_long;
  const XlsxLabels long_prefix{"a", "b", "c", std::string(32767, 'p')};  // "p...p1" is one too many
  const XlsxLabels long_caption{"a", too_long, "c", "d"};

  // The vertical case is one row too long: 1,048,576 items plus the caption row need 1,048,577
  // rows. In the horizontal case a per_row of 0 gives blocks of one item, 5 rows apart, so block
  // 209715 starts at zero-based row 1,048,575, the last one allowed.
  struct Case {
    const char* name;
    std::string mode;
    std::uint64_t per_row;
    std::vector<ExportItem> items;
    std::optional<XlsxLabels> labels;
    const char* expected;
  } cases[] = {
      {"url", "vertical", 1, long_url, std::nullopt, kTooLong},
      {"name-horizontal", "horizontal", 3, long_name, std::nullopt, kTooLong},
      {"column-caption", "horizontal", 3, make_items(1), long_prefix, kTooLong},
      {"caption-with-no-items", "vertical", 1, {}, long_caption, kTooLong},
      {"vertical-rows", "vertical", 1, make_items(1048576), std::nullopt, kOutOfRange},
      // Block 209715 starts at row 1,048,575; its second row is out of range.
      {"horizontal-rows", "horizontal", 0, make_items(209716), std::nullopt, kOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("keep.xlsx");
    write_file(path, "old workbook");
    EXPECT_EQ(error_of(export_xlsx(path, c.mode, c.per_row, c.items, c.labels, true)), c.expected);
    // Comparing inside EXPECT_TRUE keeps a failure from printing a whole binary workbook.
    EXPECT_TRUE(read_file(path) == "old workbook") << "the old file was changed";
    EXPECT_EQ(dir.names(), std::set<std::string>{"keep.xlsx"});
    EXPECT_EQ(error_of(export_xlsx(dir.file("new.xlsx"), c.mode, c.per_row, c.items, c.labels, false)), c.expected);
    EXPECT_EQ(dir.names(), std::set<std::string>{"keep.xlsx"});
  }
}

TEST(ExportXlsx, FirstRefusedCellDecidesTheMessage) {
  ScratchDir dir;
  // The long text sits in the first row of the block whose second row is out of range.
  auto items = make_items(209716);
  const XlsxLabels long_prefix{"a", "b", "c", std::string(32767, 'p')};
  // Both limits are broken in each of these two calls. Cells are judged in the order they are
  // written, so the message belongs to whichever comes first: here the long caption, below the row
  // out of range.
  EXPECT_EQ(error_of(export_xlsx(dir.file("x.xlsx"), "horizontal", 0, items, long_prefix, false)), kTooLong);
  items.back().url = std::string(40000, 'u');  // after the out-of-range row
  EXPECT_EQ(error_of(export_xlsx(dir.file("x.xlsx"), "horizontal", 0, items, std::nullopt, false)), kOutOfRange);
  EXPECT_TRUE(dir.names().empty());
}

TEST(ExportXlsx, SaveFailuresArePrefixed) {
  ScratchDir dir;
  EXPECT_EQ(error_of(export_xlsx(dir.file("missing/out.xlsx"), "vertical", 1, make_items(2), std::nullopt, false)),
            "Failed to save Excel: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(export_xlsx(dir.path().string(), "horizontal", 1, make_items(2), std::nullopt, false)),
            "Failed to save Excel: Is a directory (os error 21)");
  EXPECT_EQ(error_of(export_xlsx(dir.file("a") + std::string("\0.xlsx", 6), "vertical", 1, {}, std::nullopt, false)),
            "Failed to save Excel: file name contained an unexpected NUL byte");
  EXPECT_TRUE(dir.names().empty());
}

TEST(ExportXlsx, FailedSaveLeavesTheOldFileAndNoScratchFiles) {
  ScratchDir dir;
  const std::string path = dir.file("keep.xlsx");
  write_file(path, "old workbook");
  std::vector<ExportItem> items;
  // Varied numbers keep the texts distinct, so the sheet does not shrink to almost nothing when
  // packed. The largest product, 19999 x 104729 = 2,094,475,271, still fits a 32-bit int; with
  // more than about 20,500 items it would overflow.
  for (int i = 0; i < 20000; ++i)
    items.push_back({"n" + std::to_string(i * 7919) + ".jpg", std::to_string(i * 104729)});
  const std::string err = testing::run_with_file_size_limit(8192, [&] {
    return error_of(export_xlsx(path, "vertical", 1, items, std::nullopt, false)).value_or("no error");
  });
  // rfind with position 0 tests for a prefix. The rest of the message is left open because it
  // depends on which write meets the limit first.
  EXPECT_EQ(err.rfind("Failed to save Excel: ", 0), 0u) << err;
  EXPECT_TRUE(read_file(path) == "old workbook") << "the old file was changed";
  EXPECT_EQ(dir.names(), std::set<std::string>{"keep.xlsx"});
}

TEST(ExportXlsx, ExportsOnSeveralThreadsAtOnce) {
  ScratchDir dir;
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> results(6);
  // The threads differ in mode, in per_row (0 to 5) and in item count (3,000 to 3,500), and each
  // writes its own file and result slot. The packages are then checked for form only, as no digest
  // is passed.
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      results[i] = error_of(export_xlsx(dir.file("t" + std::to_string(i) + ".xlsx"), i % 2 ? "horizontal" : "vertical",
                                        i, make_items(3000 + 100 * i), std::nullopt, i % 3 == 0));
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], std::nullopt);
    const int fd = ::open(dir.file("t" + std::to_string(i) + ".xlsx").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error_of(detail::check_package(fd)), std::nullopt);
    ::close(fd);
  }
  EXPECT_EQ(dir.names().size(), results.size());
}

TEST(ExportXlsx, LockedFolderStillLetsAnExistingFileBeWritten) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "locked");
  write_file(dir.file("locked/old.xlsx"), "old");
  const std::string locked = dir.file("locked");
  // Must be declared after dir, so that the folder is unlocked before ScratchDir deletes it.
  ImmutableFolder lock(locked);
  if (!lock.locked()) GTEST_SKIP() << "chattr +i is not available here";
  EXPECT_EQ(error_of(export_xlsx(dir.file("locked/old.xlsx"), "horizontal", 2, make_items(5), std::nullopt, true)),
            std::nullopt);
  EXPECT_TRUE(is_zip(read_file(dir.file("locked/old.xlsx"))));
  EXPECT_EQ(error_of(export_xlsx(dir.file("locked/new.xlsx"), "vertical", 1, make_items(1), std::nullopt, false)),
            "Failed to save Excel: Operation not permitted (os error 1)");
}

// The writer itself reports success when its scratch copy of the sheet is cut short;
// the finished package is read back, so that case fails too instead of replacing the file.
TEST(ExportXlsx, CutShortSheetIsCaughtAfterTheWriterFinishes) {
  ScratchDir dir;
  const std::string path = dir.file("keep.xlsx");
  std::vector<ExportItem> items;
  for (int i = 0; i < 2000; ++i) items.push_back({"n" + std::to_string(i * 7919) + ".jpg", std::to_string(i * 104729)});
  // The old file is written anew each time because a successful attempt replaces it. The limit
  // ends with the child, but the child's changes on disk remain visible here.
  auto attempt = [&](rlim_t limit) {
    write_file(path, "old workbook");
    return testing::run_with_file_size_limit(
        limit, [&] { return error_of(export_xlsx(path, "vertical", 1, items, std::nullopt, false)).value_or("ok"); });
  };
  // The smallest limit that lets the export through is the size of its largest scratch file.
  rlim_t low = 1024, high = 1 << 22;
  // The search relies on high being a limit that works, which this confirms; 1024 is taken as too
  // small without a try. Each round halves the gap, so about 22 exports run before low and high
  // are neighbours and high is the smallest limit that succeeds.
  ASSERT_EQ(attempt(high), "ok");
  while (high - low > 1) {
    const rlim_t mid = (low + high) / 2;
    (attempt(mid) == "ok" ? high : low) = mid;
  }
  // Just below it the rows fit but the sheet assembled from them does not.
  const std::string err = attempt(high - 128);
  EXPECT_EQ(err.rfind("Failed to save Excel: the workbook's part xl/worksheets/sheet1.xml is damaged", 0), 0u) << err;
  EXPECT_TRUE(read_file(path) == "old workbook") << "the old file was changed";
  EXPECT_EQ(dir.names(), std::set<std::string>{"keep.xlsx"});
}

// Reading /proc/self/fd opens a descriptor that is itself listed, so each count is one too high.
// Compare two counts with each other; do not use one as an absolute number.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Builds the digest of a vertical export with default captions: row 0 holds the captions and item
// i fills row i + 1 with its name, its stem and its url. Rows and columns count from zero. An
// export with labels or in horizontal mode would need a different digest.
detail::CellDigest vertical_cells(const std::vector<ExportItem>& items) {
  detail::CellDigest d;
  const char* captions[] = {"Original Filename", "Filename (No Ext)", "Link / Embed Code"};
  for (std::uint64_t c = 0; c < 3; ++c) d.add(0, c, captions[c]);
  for (std::size_t i = 0; i < items.size(); ++i) {
    d.add(i + 1, 0, items[i].file_name);
    d.add(i + 1, 1, file_stem(items[i].file_name));
    d.add(i + 1, 2, items[i].url);
  }
  return d;
}

// Returns std::nullopt only if the package is well formed and holds exactly the given cells. A
// file that cannot be opened yields a message too, so it never passes as a match.
std::optional<std::string> check_written(const std::string& path, const detail::CellDigest& cells) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path;
  auto out = error_of(detail::check_package(fd, &cells));
  ::close(fd);
  return out;
}

// A small disk of its own, mounted for the test's lifetime.
class SmallDisk {
 public:
  // Needs the right to mount; otherwise mounted() stays false and the test must skip. Declare it
  // after the ScratchDir that holds it, so the disk is unmounted before the folder is removed.
  explicit SmallDisk(const ScratchDir& dir) : path_(dir.file("disk")) {
    std::filesystem::create_directory(path_);
    mounted_ = std::system(("mount -t tmpfs -o size=64k tmpfs '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) (void)std::system(("umount '" + path_ + "'").c_str());
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// On a nearly full disk the writer drops rows and still reports success; whatever the
// point where the disk runs out, the answer is a complete workbook or a failure that
// leaves the old file as it was, and no scratch file stays open.
TEST(ExportXlsx, NearlyFullDiskGivesAWholeWorkbookOrKeepsTheOldFile) {
  ScratchDir dir;
  SmallDisk disk(dir);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root)";
  const std::string path = disk.file("old.xlsx");
  // The old file has to survive a failure, so it takes up room during the export: with 4 KiB
  // pages, 3 of the disk's 16. The growing item count moves the point where the rest runs out.
  const std::string old(9000, 'o');
  int refused = 0;
  for (std::size_t n = 100; n <= 200; n += 5) {
    SCOPED_TRACE(n);
    std::vector<ExportItem> items;
    for (std::size_t i = 0; i < n; ++i) {
      char url[64];
      std::snprintf(url, sizeof url, "https://img.corvane.example/i/%08zx.png", i * 7919);
      items.push_back({"image_" + std::to_string(1000 + i) + ".png", url});
    }
    write_file(path, old);
    // Taken just before the export and compared right after it, so the count covers success and
    // failure alike.
    const std::size_t fds_before = open_descriptors();
    const auto err = error_of(export_xlsx(path, "vertical", 1, items, std::nullopt, false));
    EXPECT_EQ(open_descriptors(), fds_before);
    if (err) {
      ++refused;
      EXPECT_EQ(err->rfind("Failed to save Excel: ", 0), 0u) << *err;
      EXPECT_TRUE(read_file(path) == old) << "the old file was changed";
    } else {
      EXPECT_EQ(check_written(path, vertical_cells(items)), std::nullopt);
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk.file(""))) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"old.xlsx"});
  }
  // Without a single refusal, the branch that checks the old file would never have run.
  EXPECT_GT(refused, 0) << "the disk never ran out: the test proves nothing";
}

TEST(ExportXlsx, FailedExportsLeaveNoScratchFileOpen) {
  ScratchDir dir;
  std::vector<ExportItem> items;
  for (int i = 0; i < 2000; ++i) items.push_back({"n" + std::to_string(i * 7919) + ".jpg", std::to_string(i * 104729)});
  // Limits that stop the rows, the sheet part, the package and the finished file.
  for (rlim_t limit : {1024, 8192, 40000, 70000, 90000, 120000}) {
    SCOPED_TRACE(limit);
    const std::string out = testing::run_with_file_size_limit(limit, [&] {
      // Counted inside the child, where the export opens its files. If fewer were open afterwards,
      // the unsigned difference would wrap to a huge number and still not read "|0".
      const std::size_t before = open_descriptors();
      const auto err = error_of(export_xlsx(dir.file("x.xlsx"), "vertical", 1, items, std::nullopt, false));
      return (err ? *err : std::string("ok")) + "|" + std::to_string(open_descriptors() - before);
    });
    // Takes the last bar, since the message before it could contain one.
    EXPECT_EQ(out.substr(out.rfind('|')), "|0") << out;
    EXPECT_EQ(out.rfind("Failed to save Excel: ", 0), 0u) << out;
  }
  EXPECT_TRUE(dir.names().empty());
}

// Texts XML cannot carry, and texts that look like the format's escapes, come back as given.
TEST(ExportXlsx, EveryCellReadsBackAsTheTextGiven) {
  using namespace std::string_literals;
  ScratchDir dir;
  // The s suffix keeps the NULs, which a plain literal would end at. U+FFFE and U+FFFF are not XML
  // characters, and "_x0041_" would come back as "A" if it were stored without protecting its
  // underscore.
  const std::vector<ExportItem> items = {
      {"nul\0inside.png"s, "a\0b\0"s},
      {"\xef\xbf\xbe.png", "x\xef\xbf\xbfy"},
      {"_x0041_.png", "_x005F_ \x01\x1f\r\n\t"},
      {"", ""},
  };
  const std::string path = dir.file("t.xlsx");
  ASSERT_EQ(error_of(export_xlsx(path, "vertical", 1, items, std::nullopt, false)), std::nullopt);
  EXPECT_EQ(check_written(path, vertical_cells(items)), std::nullopt);
  // The same check notices a single changed text.
  auto changed = items;
  // "a" is what remains of the first url when it is cut at its NUL, so the check would notice that
  // loss as well.
  changed[0].url = "a";
  EXPECT_NE(check_written(path, vertical_cells(changed)), std::nullopt);
}

}  // namespace
}  // namespace corvane::exporting
