/*
 * Runs export_txt on real files in scratch folders and checks both the result it reports and what
 * it leaves on disk. error_of turns a result into an optional string: std::nullopt stands for
 * success, and failures are compared word for word, system error number included. dir.names()
 * lists the top of the scratch folder, so a temporary file left beside the target makes a test
 * fail.
 */
#include "exporting/export_txt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "test_support.h"

namespace corvane::exporting {
namespace {

using testing::ImmutableFolder;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

struct ContentCase {
  const char* name;
  std::string content;
};

TEST(ExportTxt, WritesTheBytesExactly) {
  // The length 12 keeps the NUL inside the last text: 6 bytes of "before", the NUL, 5 of "after".
  // Built from the bare literal, it would end at 6.
  const std::vector<ContentCase> cases = {
      {"empty", ""},
      {"markdown-with-chinese",
       "![\xe5\x9b\xbe\xe7\x89\x87.png](https://i.example/a.png)\n![b](https://i.example/b.png)"},
      {"crlf-and-no-final-newline", "a\r\nb\rc\n\n\td"},
      {"embedded-nul", std::string("before\0after", 12)},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".txt");
    ASSERT_EQ(error_of(export_txt(path, c.content)), std::nullopt);
    EXPECT_EQ(read_file(path), c.content);
  }
}

TEST(ExportTxt, OverwritesALongerFileCompletely) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  // An export that wrote its 6 bytes over this file without cutting it would leave 9,994 x's
  // behind them.
  write_file(path, std::string(10000, 'x'));
  ASSERT_EQ(error_of(export_txt(path, "short\n")), std::nullopt);
  EXPECT_EQ(read_file(path), "short\n");
  EXPECT_EQ(dir.names(), std::set<std::string>{"out.txt"});
}

TEST(ExportTxt, MissingFolderFailsAndCreatesNothing) {
  ScratchDir dir;
  const std::string path = dir.file("no-such-folder/out.txt");
  EXPECT_EQ(error_of(export_txt(path, "x")), "Failed to save TXT: No such file or directory (os error 2)");
  EXPECT_TRUE(dir.names().empty());
}

TEST(ExportTxt, NulInPathIsRefused) {
  ScratchDir dir;
  // The 6 bytes are the NUL and "b.txt". A path passed on as a C string would end at "a" and
  // create that file, which the empty folder below rules out.
  const std::string path = dir.file("a") + std::string("\0b.txt", 6);
  EXPECT_EQ(error_of(export_txt(path, "x")), "Failed to save TXT: file name contained an unexpected NUL byte");
  EXPECT_TRUE(dir.names().empty());
}

TEST(ExportTxt, SystemErrorsAreDescribed) {
  ScratchDir dir;
  // Nothing named "sub" exists; the trailing slash alone makes that path a directory. /dev/full
  // can be opened but fails each write with ENOSPC, so that case gets as far as writing.
  struct Case {
    std::string path;
    const char* expected;
  } cases[] = {
      {dir.path().string(), "Failed to save TXT: Is a directory (os error 21)"},
      {dir.file("sub/"), "Failed to save TXT: Is a directory (os error 21)"},
      {"", "Failed to save TXT: No such file or directory (os error 2)"},
      {"/dev/full", "Failed to save TXT: No space left on device (os error 28)"},
  };
  write_file(dir.file("plain"), "p");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(export_txt(c.path, "some text")), c.expected);
  }
  EXPECT_EQ(error_of(export_txt(dir.file("plain/inner.txt"), "x")),
            "Failed to save TXT: Not a directory (os error 20)");
  EXPECT_EQ(dir.names(), std::set<std::string>{"plain"});
}

TEST(ExportTxt, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.file("keep.txt");
  write_file(path, "the old content");
  // The limit holds in the child process alone, so the checks below run without it. "no error"
  // makes an unexpected success show up in the comparison.
  const std::string err = testing::run_with_file_size_limit(
      4096, [&] { return error_of(export_txt(path, std::string(100000, 'n'))).value_or("no error"); });
  EXPECT_EQ(err, "Failed to save TXT: File too large (os error 27)");
  EXPECT_EQ(read_file(path), "the old content");
  EXPECT_EQ(dir.names(), std::set<std::string>{"keep.txt"});
}

TEST(ExportTxt, NewFileTakesTheUmaskAndReplacedFileKeepsItsMode) {
  ScratchDir dir;
  // Mask 027 turns the usual 0666 of a new file into 0640. The mask belongs to the whole process,
  // so it is restored before the first ASSERT, which may leave the test early.
  const mode_t old_mask = ::umask(027);
  const auto fresh = error_of(export_txt(dir.file("new.txt"), "n"));
  ::umask(old_mask);
  ASSERT_EQ(fresh, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  write_file(dir.file("old.txt"), "o");
  ASSERT_EQ(::chmod(dir.file("old.txt").c_str(), 0604), 0);
  ASSERT_EQ(error_of(export_txt(dir.file("old.txt"), "replaced")), std::nullopt);
  ASSERT_EQ(::stat(dir.file("old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(read_file(dir.file("old.txt")), "replaced");
}

TEST(ExportTxt, WritingThroughALinkReplacesTheFileItPointsTo) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  write_file(dir.file("real/target.txt"), "old");
  // Link targets are relative to the link's own folder: link2.txt leads to link.txt, then to
  // real/target.txt. Replacing the path as given would turn the link into a plain file.
  std::filesystem::create_symlink("real/target.txt", dir.path() / "link.txt");
  std::filesystem::create_symlink("link.txt", dir.path() / "link2.txt");
  std::filesystem::create_symlink("real/missing.txt", dir.path() / "dangling.txt");

  ASSERT_EQ(error_of(export_txt(dir.file("link2.txt"), "through two links")), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link2.txt"));
  EXPECT_EQ(read_file(dir.file("real/target.txt")), "through two links");

  ASSERT_EQ(error_of(export_txt(dir.file("dangling.txt"), "made")), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dangling.txt"));
  EXPECT_EQ(read_file(dir.file("real/missing.txt")), "made");
}

TEST(ExportTxt, ConcurrentExportsToOnePathNeverMix) {
  ScratchDir dir;
  const std::string path = dir.file("shared.txt");
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'a' + 8; ++c) contents.emplace_back(200000, c);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread fills a slot of its own without a lock. The
  // lambda copies i because the loop goes on changing it.
  std::vector<std::optional<std::string>> results(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = error_of(export_txt(path, contents[i])); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
  const std::string final_content = read_file(path);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
  EXPECT_EQ(dir.names(), std::set<std::string>{"shared.txt"});
}

// A folder that admits no new file (immutable here; read-only for others) still lets
// an existing, writable file in it be exported over, directly.
TEST(ExportTxt, LockedFolderStillLetsAnExistingFileBeWritten) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "locked");
  write_file(dir.file("locked/old.txt"), "a longer old content");
  const std::string locked = dir.file("locked");
  // Declared after dir and so destroyed first: the folder must be mutable again before ScratchDir
  // removes it. The old file has to exist before the lock is set.
  ImmutableFolder lock(locked);
  if (!lock.locked()) GTEST_SKIP() << "chattr +i is not available here";
  EXPECT_EQ(error_of(export_txt(dir.file("locked/old.txt"), "new")), std::nullopt);
  EXPECT_EQ(read_file(dir.file("locked/old.txt")), "new");
  EXPECT_EQ(error_of(export_txt(dir.file("locked/new.txt"), "x")),
            "Failed to save TXT: Operation not permitted (os error 1)");
}

}  // namespace
}  // namespace corvane::exporting
