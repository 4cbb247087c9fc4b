#include "paths/image_paths.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using corvane::paths::expand_image_paths;
using corvane::paths::is_supported_image;
using Paths = std::vector<std::string>;

TEST(IsSupportedImage, ExtensionTable) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"photo.JPG", true},
      {"photo.Jpeg", true},
      {"a.b.png", true},
      {".hidden.png", true},
      {"x.gif", true},
      {"x.WebP", true},
      {"/abs/dir/x.bmp", true},
      {"dir.png/", true},
      {"dir.png/.", true},
      {"odd\xFFname.png", true},
      {"photo.jpe", false},
      {"photo.tiff", false},
      {"photo.png.txt", false},
      {".png", false},
      {"photo.", false},
      {"photo", false},
      {"..", false},
      {"a/..", false},
      {"", false},
      {"/", false},
      {"png", false},
      {"photo.\xFFpng", false},
      {"photo.pn\xC7", false},
      {"photo.PNG ", false},
      {"dir.png/photo", false},
      {"x.jpg.", false},
      {"...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_supported_image(c.path), c.want) << testing::PrintToString(c.path);
}

// A throw-away folder tree under the temp folder, removed at the end.
class Tree {
 public:
  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-paths-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl;
    chmod(root_.c_str(), 0755);  // an unprivileged walker must reach it too
  }
  ~Tree() {
    std::error_code ec;
    for (const auto& p : locked_) chmod(p.c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  void dir(const std::string& rel) const { ASSERT_EQ(mkdir(at(rel).c_str(), 0755), 0) << rel; }
  void file(const std::string& rel) const {
    std::ofstream(at(rel)) << "x";
    ASSERT_TRUE(std::filesystem::exists(at(rel))) << rel;
  }
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }
  void fifo(const std::string& rel) const { ASSERT_EQ(mkfifo(at(rel).c_str(), 0644), 0) << rel; }
  void lock(const std::string& rel) {
    locked_.push_back(at(rel));
    ASSERT_EQ(chmod(at(rel).c_str(), 0), 0);
  }

 private:
  std::string root_;
  std::vector<std::string> locked_;
};

class Expansion : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"sub", "sub/deep", "sub/deep/x", "emptydir", "folder.png", "loop",
                          "bad\xFF"
                          "dir"})
      t.dir(d);
    for (const char* f :
         {"B.png", "a.png", "img10.png", "img2.png", "c.txt", ".hidden.png", ".png", "photo.", "Upper.JPG",
          "sub/z.jpeg", "sub/deep/x/y.gif", "sub/readme.md", "folder.png/inner.bmp", "loop/p.png", "bad\xFF.png",
          "bad\xFF"
          "dir/inner.png"}) {
      t.file(f);
    }
    t.link("nowhere/missing.png", "dangling.png");
    t.link("sub", "linkdir");
    t.link("a.png", "linkfile.png");
    t.link("..", "loop/back");       // back to the folder above: walked once only
    t.link("cycB.png", "cycA.png");  // a chain of links that never resolves
    t.link("cycA.png", "cycB.png");
    t.fifo("fifo.png");
  }

  Tree t;
};

TEST_F(Expansion, FolderWalkedInByteOrderWithEachFolderOnce) {
  const std::string r = t.root();
  // linkdir sorts before sub and leads to it, so sub adds nothing of its own.
  const Paths want = {
      r + "/.hidden.png",    r + "/B.png",        r + "/Upper.JPG",
      r + "/a.png",          r + "/cycA.png",     r + "/cycB.png",
      r + "/dangling.png",   r + "/fifo.png",     r + "/folder.png/inner.bmp",
      r + "/img10.png",      r + "/img2.png",     r + "/linkdir/deep/x/y.gif",
      r + "/linkdir/z.jpeg", r + "/linkfile.png", r + "/loop/p.png",
  };
  EXPECT_EQ(expand_image_paths({r}), want);
}

TEST_F(Expansion, TopLevelPathsTable) {
  const std::string r = t.root();
  struct Case {
    const char* what;
    Paths in;
    Paths want;
  };
  const Case cases[] = {
      {"empty input", {}, {}},
      {"image file kept", {r + "/a.png"}, {r + "/a.png"}},
      {"returned byte for byte", {r + "/./sub/../a.png"}, {r + "/./sub/../a.png"}},
      {"link to a file kept unresolved", {r + "/linkfile.png"}, {r + "/linkfile.png"}},
      {"non-UTF-8 input kept", {r + "/bad\xFF.png"}, {r + "/bad\xFF.png"}},
      {"unsupported extension", {r + "/c.txt"}, {}},
      {"missing file", {r + "/missing.png"}, {}},
      {"dangling link", {r + "/dangling.png"}, {}},
      {"unresolvable link chain", {r + "/cycA.png"}, {}},
      {"special file", {r + "/fifo.png"}, {}},
      {"embedded NUL", {r + "/a.png" + std::string(1, '\0') + "x"}, {}},
      {"empty text", {""}, {}},
      {"trailing slash adds none", {r + "/sub/"}, {r + "/sub/deep/x/y.gif", r + "/sub/z.jpeg"}},
      {"link to a folder walked", {r + "/linkdir"}, {r + "/linkdir/deep/x/y.gif", r + "/linkdir/z.jpeg"}},
      {"folder named like an image", {r + "/folder.png"}, {r + "/folder.png/inner.bmp"}},
      {"empty folder", {r + "/emptydir"}, {}},
      {"same file twice", {r + "/a.png", r + "/a.png"}, {r + "/a.png", r + "/a.png"}},
      {"input order kept",
       {r + "/sub/z.jpeg", r + "/sub", r + "/B.png"},
       {r + "/sub/z.jpeg", r + "/sub/deep/x/y.gif", r + "/sub/z.jpeg", r + "/B.png"}},
      {"non-UTF-8 folder walked, its files skipped",
       {r + "/bad\xFF"
            "dir"},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_image_paths(c.in), c.want) << c.what;
}

TEST_F(Expansion, SizesAndTimesStandBesideTheSamePaths) {
  const std::string r = t.root();
  std::ofstream(t.at("sub/z.jpeg")) << "a longer body";  // 13 bytes; every other file holds "x"
  // z.jpeg last changed at 2026-03-01T12:00:00.123456789Z, a.png (and its link) 999999 ns past a day
  // after the epoch: whole milliseconds, rounded down.
  const std::int64_t z_ms = 1772366400123;
  const timespec z_time[2] = {{1772366400, 123456789}, {1772366400, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, t.at("sub/z.jpeg").c_str(), z_time, 0), 0);
  const timespec old_time[2] = {{86400, 999999}, {86400, 999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, t.at("a.png").c_str(), old_time, 0), 0);
  for (const Paths& in : {Paths{r}, Paths{r + "/sub/z.jpeg", r + "/linkfile.png", r + "/missing.png"}, Paths{}}) {
    std::vector<corvane::paths::FileFacts> facts = {{99, 99}};  // what was there before is replaced
    const Paths got = expand_image_paths(in, facts);
    EXPECT_EQ(got, expand_image_paths(in));
    ASSERT_EQ(facts.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string& p = got[i];
      const bool unexamined = p.ends_with("/cycA.png") || p.ends_with("/cycB.png") || p.ends_with("/dangling.png");
      const bool no_size = unexamined || p.ends_with("/fifo.png");
      const std::int64_t want = no_size ? -1 : p.ends_with("/z.jpeg") ? 13 : 1;
      EXPECT_EQ(facts[i].size, want) << p;
      EXPECT_EQ(facts[i].mtime_ms.has_value(), !unexamined) << p;
      if (p.ends_with("/z.jpeg")) {
        EXPECT_EQ(facts[i].mtime_ms, z_ms) << p;
      } else if (p.ends_with("/a.png") || p.ends_with("/linkfile.png")) {
        EXPECT_EQ(facts[i].mtime_ms, 86400000) << p;
      }
    }
  }
}

TEST_F(Expansion, LinkBackToTheRootFromBelowIsNotWalkedAgain) {
  t.link(t.root(), "sub/deep/x/top");  // an absolute link up to the root
  // Walking the root, the link leads to an ancestor and is not followed.
  const Paths got = expand_image_paths({t.root()});
  for (const auto& p : got) EXPECT_EQ(p.find("/top/"), std::string::npos) << p;
  EXPECT_EQ(got.size(), 15u);
  // Walking only sub, the root is no ancestor, so it is walked once through the link.
  const Paths from_sub = expand_image_paths({t.at("sub")});
  const std::string via = t.at("sub/deep/x/top");
  EXPECT_EQ(from_sub.front(), via + "/.hidden.png");
  // ...and inside it, sub (walked already) adds nothing, by its name or through linkdir.
  for (const auto& p : from_sub) {
    EXPECT_EQ(p.find(via + "/sub/"), std::string::npos) << p;
    EXPECT_EQ(p.find(via + "/linkdir/"), std::string::npos) << p;
  }
  EXPECT_EQ(from_sub.back(), t.at("sub/z.jpeg"));
}

TEST(ExpansionLinks, FoldersReachedTwiceAreWalkedOnceFilesReachedTwiceListedTwice) {
  Tree t;
  // A chain in which every folder has two links to the next: 2^22 ways to the last one.
  constexpr int kLevels = 22;
  t.dir("chain");
  for (int i = 0; i <= kLevels; ++i) {
    t.dir("chain/L" + std::to_string(i));
    t.file("chain/L" + std::to_string(i) + "/img.png");
  }
  for (int i = 0; i < kLevels; ++i) {
    const std::string next = "../L" + std::to_string(i + 1);
    t.link(next, "chain/L" + std::to_string(i) + "/a");
    t.link(next, "chain/L" + std::to_string(i) + "/b");
  }
  // Two folders linking to each other.
  t.dir("ring");
  t.dir("ring/x");
  t.dir("ring/y");
  t.file("ring/x/x.png");
  t.file("ring/y/y.png");
  t.link("../y", "ring/x/to_y");
  t.link("../x", "ring/y/to_x");
  // One file under two names and through a link, in one folder.
  t.dir("names");
  t.file("names/one.png");
  ASSERT_EQ(link(t.at("names/one.png").c_str(), t.at("names/two.png").c_str()), 0);
  t.link("one.png", "names/via_link.png");

  Paths chain;  // the first way down from L0: L0/img.png last, each deeper level before it
  std::string via = t.at("chain/L0");
  std::vector<std::string> levels{via};
  for (int i = 1; i <= kLevels; ++i) levels.push_back(via += "/a");
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) chain.push_back(*it + "/img.png");

  struct Case {
    const char* what;
    Paths in;
    Paths want;
  };
  const Case cases[] = {
      {"chain of double links", {t.at("chain/L0")}, chain},
      {"folders linked in a ring", {t.at("ring")}, {t.at("ring/x/to_y/y.png"), t.at("ring/x/x.png")}},
      {"one file under three names",
       {t.at("names")},
       {t.at("names/one.png"), t.at("names/two.png"), t.at("names/via_link.png")}},
      {"the same folder given twice",
       {t.at("names"), t.at("names/")},
       {t.at("names/one.png"), t.at("names/two.png"), t.at("names/via_link.png")}},
      {"a folder given after a walk passed it",
       {t.at("ring/x"), t.at("ring/y")},
       {t.at("ring/x/to_y/y.png"), t.at("ring/x/x.png")}},
      {"files given by themselves still count",
       {t.at("names/one.png"), t.at("names"), t.at("names/one.png")},
       {t.at("names/one.png"), t.at("names/one.png"), t.at("names/two.png"), t.at("names/via_link.png"),
        t.at("names/one.png")}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_image_paths(c.in), c.want) << c.what;

  // Each call starts afresh: a second call walks the same folder again.
  const Paths once = expand_image_paths({t.at("ring")});
  EXPECT_EQ(once.size(), 2u);
  EXPECT_EQ(expand_image_paths({t.at("ring")}), once);
}

TEST(ExpansionDepth, DeepTreeIsWalkedToTheBottom) {
  Tree t;
  std::string rel;
  std::string at5, at200;
  for (int i = 0; i < 300; ++i) {  // deeper than the walker keeps folders open
    rel += rel.empty() ? "d" : "/d";
    t.dir(rel);
    if (i == 5) at5 = rel + "/mid.png";
    if (i == 200) at200 = rel + "/mid.png";
  }
  t.file(at5);
  t.file(at200);
  t.file(rel + "/end.gif");
  // "d" sorts before "mid.png", so the deeper images come first.
  EXPECT_EQ(expand_image_paths({t.root()}), (Paths{t.at(rel + "/end.gif"), t.at(at200), t.at(at5)}));
  // Below the folders kept open, sizes are read by full path.
  std::vector<corvane::paths::FileFacts> facts;
  expand_image_paths({t.root()}, facts);
  ASSERT_EQ(facts.size(), 3u);
  for (const auto& f : facts) {
    EXPECT_EQ(f.size, 1);
    EXPECT_TRUE(f.mtime_ms.has_value());
  }
}

// Runs the expansion in a child process under the "nobody" account and returns its lines.
Paths expand_as_unprivileged(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    std::string text;
    for (const auto& p : expand_image_paths({path})) text += p + "\n";
    if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  Paths lines;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

TEST(ExpansionPermissions, UnreadableFolderContributesNothing) {
  Tree t;
  t.dir("open");
  t.file("open/a.png");
  t.dir("shut");
  t.file("shut/b.png");
  t.dir("shut/inner");
  t.file("shut/inner/c.png");
  t.file("z.png");
  t.lock("shut");

  const Paths all = {t.at("open/a.png"), t.at("shut/b.png"), t.at("shut/inner/c.png"), t.at("z.png")};
  const Paths readable = {t.at("open/a.png"), t.at("z.png")};
  if (geteuid() != 0) {
    EXPECT_EQ(expand_image_paths({t.root()}), readable);
    return;
  }
  // Root reads everything, which shows the locked folder does hold images...
  ASSERT_EQ(expand_image_paths({t.root()}), all);
  // ...and an ordinary account gets only what it may list.
  EXPECT_EQ(expand_as_unprivileged(t.root()), readable);
  EXPECT_EQ(expand_as_unprivileged(t.at("shut")), Paths{});
}

}  // namespace
