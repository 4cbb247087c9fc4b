/*
 * Exercises the history store, mostly on real SQLite files in throw-away folders, with a few plain
 * checks of path splitting, search folding, UTC times and JSON text. A typical test makes a
 * TempDir, opens a Store on it, queues uploads with record() and reads them back through
 * must_query(). The tests take no result from record(), so a later query, or a reopened file once
 * the store's scope has ended, shows what was kept. What the store reports through its callback is
 * gathered in Problems. The folder and the Problems are declared before the Store that uses them,
 * so they are destroyed after it.
 */
#include "history/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "history/search_fold.h"

namespace corvane::history {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder under the system's temp folder and deletes it with all its content
// at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-history-XXXXXX").string();
    // mkdtemp() writes the chosen name over the six X's, so it needs a writable buffer. Without a
    // folder no test could mean anything, hence the abort.
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Collects the store's reports as pairs of kind and detail. The mutex lets a test look at `seen`
// while a store that may still report is open.
struct Problems {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  ProblemFn fn() {
    // The callable holds a pointer to this object, so the object must stay in place for as long as
    // the store may call it. The kind arrives as a view and is copied, since the view need not
    // outlive the call.
    return [this](std::string_view kind, std::string detail) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(kind), std::move(detail));
    };
  }
};

// Builds an upload with the fields most tests don't care about. The upload time is the same for
// all of them, so the order the tests expect can't come from it. The host and account are the ones
// the find_uploaded() tests look up.
NewEntry entry(const std::string& path, const std::string& name) {
  NewEntry e;
  e.file_path = path;
  e.file_name = name;
  e.uploaded_at = 1797600000;
  e.account = "Ann";
  e.api_host = "api.corvane.example";
  e.viewer_url = "https://corvane.example/image/" + name;
  e.direct_url = "https://i.corvane.example/" + name;
  return e;
}

// gtest's ASSERT_ macros can't be used in a function that returns a value, so a failed query is
// recorded as a non-fatal failure and an empty page is returned. The calling test goes on, and its
// own checks then see no entries.
Page must_query(Store& store, Query q) {
  auto page = store.query(q);
  if (!page) ADD_FAILURE() << page.error().text;
  return page ? *page : Page{};
}

std::vector<std::int64_t> ids_of(const Page& page) {
  std::vector<std::int64_t> ids;
  for (const Entry& e : page.entries) ids.push_back(e.id);
  return ids;
}

// Gives the bytes unchanged, so that two readings of a file can be compared. A file that can't be
// opened reads as an empty string, which is why callers that need content check for that first.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ParentFolder, Cases) {
  // The folder is what stands before the last slash, with doubled slashes dropped from its end:
  // "/a//c.png" gives "/a". The root keeps its slash, and a bare name has an empty folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.png", "/a/b"}, {"/c.png", "/"}, {"c.png", ""}, {"/a//c.png", "/a"}, {"a/b.png", "a"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(parent_folder(path), folder) << path;
}

TEST(SearchFold, MatchesAcrossCaseAndComposition) {
  EXPECT_EQ(fold_for_search("ÄRGER.PNG"), fold_for_search("ärger.png"));
  EXPECT_EQ(fold_for_search("A\xCC\x88rger"), fold_for_search("Ärger"));  // A + combining diaeresis
  // The sharp s has to fold to two letters here, which lowering the case of single characters
  // would not do.
  EXPECT_EQ(fold_for_search("Straße"), fold_for_search("STRASSE"));
  // Folding joins case and composition but keeps accents, so a plain "a" must not find an "ä".
  EXPECT_NE(fold_for_search("arger"), fold_for_search("ärger"));
}

TEST(Store, NewestFirstPagedByKeys) {
  TempDir dir;
  Store store(dir.path().string(), {});
  for (int i = 0; i < 25; ++i)
    store.record(entry("/p/img" + std::to_string(i) + ".png", "img" + std::to_string(i) + ".png"));
  // The query's members are the search text, the id to stay below, and the page size. No id means
  // starting at the newest entry.
  Page first = must_query(store, {"", std::nullopt, 10});
  ASSERT_EQ(first.entries.size(), 10u);
  EXPECT_EQ(first.entries.front().file_name, "img24.png");
  ASSERT_TRUE(first.next_before);
  // Handing `next_before` back as `before` continues where the last page stopped. The 25 rows come
  // as pages of 10, 10 and 5, and only the last has no `next_before`.
  Page second = must_query(store, {"", first.next_before, 10});
  Page third = must_query(store, {"", second.next_before, 10});
  EXPECT_EQ(third.entries.size(), 5u);
  EXPECT_FALSE(third.next_before);
  std::vector<std::int64_t> all = ids_of(first);
  for (const Page* p : {&second, &third}) {
    for (auto id : ids_of(*p)) all.push_back(id);
  }
  ASSERT_EQ(all.size(), 25u);
  // Strictly falling ids across the page borders show that no row came twice. Together with the
  // count of 25 this means none was skipped either.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i - 1], all[i]);
  // Exactly a page's worth: nothing more may follow.
  EXPECT_FALSE(must_query(store, {"", std::nullopt, 25}).next_before);
}

TEST(Store, SearchMatchesNameOrFolderCaseInsensitively) {
  TempDir dir;
  Store store(dir.path().string(), {});
  store.record(entry("/home/ann/Ferien Österreich/see.jpg", "see.jpg"));
  store.record(entry("/home/ann/misc/ÖSTERREICH-map.png", "ÖSTERREICH-map.png"));
  // This name and the next are a pair: if % and _ acted as SQL wildcards, the search for "%_"
  // would match every entry instead of this one.
  store.record(entry("/home/ann/misc/100%_done.png", "100%_done.png"));
  store.record(entry("/home/ann/misc/1000 done.png", "1000 done.png"));
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"österreich", {"ÖSTERREICH-map.png", "see.jpg"}},  // the name, then the folder
      {"FERIEN", {"see.jpg"}},
      {"%_", {"100%_done.png"}},  // wildcards are plain characters
      {"0 d", {"1000 done.png"}},
      {"nothing here", {}},
      {"", {"1000 done.png", "100%_done.png", "ÖSTERREICH-map.png", "see.jpg"}},
  };
  for (const auto& c : cases) {
    Page page = must_query(store, {c.text, std::nullopt, 100});
    std::vector<std::string> names;
    for (const Entry& e : page.entries) names.push_back(e.file_name);
    // The lists are compared in order, so newest first is checked for searches too, not just which
    // entries match.
    EXPECT_EQ(names, c.names) << c.text;
  }
}

// Under three characters there is no trigram to narrow by: the page still holds the newest
// matches below `before`, and says whether more follow.
TEST(Store, ShortSearchPagesByKeys) {
  TempDir dir;
  Store store(dir.path().string(), {});
  std::vector<std::string> expected;  // newest first
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    // Of every three entries one matches by name, one by folder and one not at all, so 20 of the
    // 30 match. The rows without a match lie between the others and must not use up places on a
    // page.
    if (i % 3 == 0) {
      store.record(entry("/q/Xy" + n + ".png", "Xy" + n + ".png"));  // in the name
    } else if (i % 3 == 1) {
      store.record(entry("/q/xY/" + n + ".png", n + ".png"));  // in the folder
    } else {
      store.record(entry("/q/" + n + ".png", n + ".png"));
    }
    // Inserting at the front turns the order of recording into the newest-first order of the
    // answers.
    if (i % 3 != 2) expected.insert(expected.begin(), i % 3 == 0 ? "Xy" + n + ".png" : n + ".png");
  }
  std::vector<std::string> seen;
  std::optional<std::int64_t> before;
  // Bounds the loop below, so that a `next_before` that never runs out fails the test instead of
  // hanging it.
  int pages = 0;
  do {
    Page p = must_query(store, {"xy", before, 7});
    ASSERT_LE(p.entries.size(), 7u);
    for (const Entry& e : p.entries) seen.push_back(e.file_name);
    before = p.next_before;
    ++pages;
  } while (before && pages < 10);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(pages, 3);  // 20 matches: 7, 7, 6
  // Below the newest match's id: every match but that one.
  const Page newest = must_query(store, {"xy", std::nullopt, 1});
  // The newest row, 29, doesn't match, so this must be 28.png, found by its folder.
  ASSERT_EQ(newest.entries.size(), 1u);
  // `before` excludes the id it names: of the 20 matches, 19 are left.
  EXPECT_EQ(must_query(store, {"xy", newest.entries[0].id, 100}).entries.size(), expected.size() - 1);
}

// A query waits only for what was queued before it: a steady stream of successes does not hold it
// up. The stream ends only when the query has answered (or after far more than one batch).
TEST(Store, QueryDuringAStreamOfRecordsAnswers) {
  TempDir dir;
  Store store(dir.path().string(), {});
  // These ten are queued before the query and are the only entries holding "first", so the answer
  // must have exactly ten rows however far the stream has got.
  for (int i = 0; i < 10; ++i) store.record(entry("/p/first" + std::to_string(i) + ".png", "first.png"));
  // Lets the stream end by itself. A query that waited for the queue to run dry would then still
  // return, and the test would fail on the count instead of hanging.
  constexpr int kCap = 200000;
  std::atomic<bool> answered{false};
  std::atomic<int> streamed{0};
  std::thread stream([&] {
    while (!answered.load() && streamed.load() < kCap) {
      store.record(entry("/s/" + std::to_string(streamed.load()) + ".png", "s.png"));
      streamed.fetch_add(1);
      std::this_thread::yield();  // leaves the writer its share of a busy machine
    }
  });
  while (streamed.load() < 100) std::this_thread::yield();  // the stream is flowing before the query
  // Nothing between starting the thread and joining it may leave the test early, because
  // destroying a joinable std::thread ends the process. must_query() fits here since its failure
  // is non-fatal.
  Page page = must_query(store, {"first", std::nullopt, 100});
  // Taken as soon as the query returns. Had the query waited for the stream to finish, this would
  // equal kCap.
  const int at_answer = streamed.load();
  // Has to come before the join, which would otherwise wait until the stream reached its cap.
  answered = true;
  stream.join();
  EXPECT_EQ(page.entries.size(), 10u);
  EXPECT_LT(at_answer, kCap) << "the query waited for the stream to end";
}

TEST(Store, RemoveAndClearCountRows) {
  TempDir dir;
  Store store(dir.path().string(), {});
  for (int i = 0; i < 5; ++i) store.record(entry("/p/" + std::to_string(i) + ".png", std::to_string(i) + ".png"));
  const auto ids = ids_of(must_query(store, {"", std::nullopt, 10}));
  ASSERT_EQ(ids.size(), 5u);
  // The ids are newest first, so this removes the newest and the middle one. The third id belongs
  // to no row: it is neither an error nor counted, so the result is 2.
  auto removed = store.remove({ids[0], ids[2], 999999});
  ASSERT_EQ(*removed, 2u);
  EXPECT_EQ(ids_of(must_query(store, {"", std::nullopt, 10})), (std::vector<std::int64_t>{ids[1], ids[3], ids[4]}));
  // The count is of the rows still there, three after the removal, not of all that were ever
  // recorded.
  EXPECT_EQ(*store.clear(), 3u);
  EXPECT_TRUE(must_query(store, {"", std::nullopt, 10}).entries.empty());
  // Ids keep growing after a clear, so a page held from before never meets new rows.
  store.record(entry("/p/new.png", "new.png"));
  EXPECT_GT(must_query(store, {"", std::nullopt, 10}).entries.at(0).id, ids[0]);
}

TEST(Store, RestorePutsRemovedEntriesBackUnderTheirIds) {
  TempDir dir;
  Store store(dir.path().string(), {});
  for (const char* name : {"a.png", "Ägypten.png", "c.png"}) {
    NewEntry e = entry(std::string("/trip/") + name, name);
    // Fills optional members as well, so that the comparison after the restore covers values that
    // entry() leaves unset.
    e.album_id = std::string("alb");
    e.medium_url = "https://i.corvane.example/m/" + std::string(name);
    store.record(e);
  }
  const Page before = must_query(store, {"", std::nullopt, 10});
  ASSERT_EQ(before.entries.size(), 3u);
  // Newest first, these are c.png and Ägypten.png; a.png stays in the store.
  const std::vector<Entry> gone = {before.entries[0], before.entries[1]};
  ASSERT_EQ(store.remove({gone[0].id, gone[1].id}).value(), 2u);
  // Recorded while c.png's id is free. It must not be given that id, or the restore would find it
  // taken.
  store.record(entry("/trip/later.png", "later.png"));

  // Already there (the third) is left as it is; the two removed come back.
  auto restored = store.restore({gone[0], gone[1], before.entries[2]});
  // Counts only rows that were put back, so the entry that was never removed doesn't add to it.
  ASSERT_EQ(restored.value(), 2u);
  const Page after = must_query(store, {"", std::nullopt, 10});
  ASSERT_EQ(after.entries.size(), 4u);
  // Drops later.png, which sorts first as the newest. The remaining three must be the page as it
  // was before the removal.
  Page same{{after.entries.begin() + 1, after.entries.end()}, std::nullopt};
  // Comparing the JSON text checks all the members a page shows at once, ids and order included.
  EXPECT_EQ(to_json_text(same), to_json_text(before));
  // The search index knows them again, and a later delete takes them out of it.
  EXPECT_EQ(ids_of(must_query(store, {"ägyp", std::nullopt, 10})), (std::vector<std::int64_t>{gone[1].id}));
  ASSERT_EQ(store.remove({gone[1].id}).value(), 1u);
  EXPECT_TRUE(must_query(store, {"ägyp", std::nullopt, 10}).entries.empty());
  // New uploads still get ids above every restored one.
  store.record(entry("/trip/new.png", "new.png"));
  // The newest entry of `after` is later.png, whose id already lies above the restored ones, so
  // passing it means passing them all.
  EXPECT_GT(must_query(store, {"", std::nullopt, 1}).entries.at(0).id, after.entries[0].id);
}

TEST(IsoUtc, ParsesOnlyWhatItWrites) {
  EXPECT_EQ(parse_iso_utc("2026-12-19T05:30:00Z"), std::optional<std::int64_t>(1797658200));
  // Zero is a valid time and must stay distinct from "not parsed", which is nullopt.
  EXPECT_EQ(parse_iso_utc(iso_utc(0)), std::optional<std::int64_t>(0));
  // Apart from the empty text these are near misses: a missing or lower-case Z, a day that
  // February doesn't have, hour 24, a trailing space and a letter among the digits. Having the
  // right shape isn't enough.
  for (const char* bad : {"", "2026-12-19T05:30:00", "2026-12-19T05:30:00z", "2026-02-30T00:00:00Z",
                          "2026-12-19T24:00:00Z", "2026-12-19T05:30:00Z ", "2026-1a-19T05:30:00Z"}) {
    EXPECT_EQ(parse_iso_utc(bad), std::nullopt) << bad;
  }
}

TEST(Store, CloseCommitsWhatIsQueued) {
  TempDir dir;
  {
    Store store(dir.path().string(), {});
    // No query follows in this scope, so nothing but the store's destructor makes the rows wait
    // for their commit.
    for (int i = 0; i < 2000; ++i) store.record(entry("/p/" + std::to_string(i) + ".png", std::to_string(i) + ".png"));
  }
  Store again(dir.path().string(), {});
  EXPECT_EQ(must_query(again, {"", std::nullopt, 1000}).entries.size(), 1000u);
  std::size_t total = 0;
  std::optional<std::int64_t> before;
  // 2000 rows fill two pages exactly. The second is full yet must have no `next_before`, which
  // also ends the loop.
  do {
    Page p = must_query(again, {"", before, 1000});
    total += p.entries.size();
    before = p.next_before;
  } while (before);
  EXPECT_EQ(total, 2000u);
}

TEST(Store, MigratesAVersionOneFileKeepingItsRows) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kFileName);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string script = read_all(fs::path(CORVANE_TESTDATA_DIR) / "history" / "version-1.sql");
    // A missing script would read as empty, and SQLite runs empty text without an error. The test
    // would then start from an empty database and fail later with a misleading message.
    ASSERT_FALSE(script.empty());
    ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  {
    Store store(dir.path().string(), {});
    Page page = must_query(store, {"", std::nullopt, 10});
    // The gaps between the ids must survive the migration. Rows numbered afresh would show up here
    // as 3, 2, 1.
    EXPECT_EQ(ids_of(page), (std::vector<std::int64_t>{5, 2, 1}));
    // The second newest row, id 2.
    const Entry& beach = page.entries.at(1);
    EXPECT_EQ(beach.file_path, "/home/ann/Holiday 2026/beach.jpg");
    EXPECT_EQ(beach.album_id, "alb9");
    EXPECT_EQ(beach.thumb_url, "https://i.corvane.example/b2.th.jpg");
    EXPECT_FALSE(page.entries.at(0).album_id);
    EXPECT_FALSE(beach.delete_url);
    EXPECT_FALSE(beach.expires_at);
    // The old rows are searchable, by name and by folder.
    EXPECT_EQ(ids_of(must_query(store, {"ärger", std::nullopt, 10})), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids_of(must_query(store, {"HOLIDAY", std::nullopt, 10})), (std::vector<std::int64_t>{2}));
    store.record(entry("/p/after.png", "after.png"));
    // Numbering goes on from the highest migrated id, 5, not from the number of rows.
    EXPECT_EQ(must_query(store, {"", std::nullopt, 1}).entries.at(0).id, 6);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // Only asks for a version above 1, so a later schema step doesn't need a change here.
  EXPECT_GT(sqlite3_column_int(s, 0), 1);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// A file that is no database, and a database with a damaged page: both are kept aside, never deleted.
TEST(Store, DamagedFileIsMovedAsideAndAFreshOneStarted) {
  const auto not_a_database = [](const fs::path& file) {
    std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
    // A journal lies beside the bad file so the test can see that it is moved along under the
    // matching name. Left behind, it would sit next to the fresh database.
    std::ofstream(file.string() + "-wal", std::ios::binary) << "stale journal";
  };
  // Builds a real history first, closes it, then damages it from outside. SQLite can still open
  // such a file, so the damage has to be noticed by more than its header. An ASSERT_ in here
  // leaves only the lambda, not the test.
  const auto damaged_page = [](const fs::path& file) {
    {
      Store store(file.parent_path().string(), {});
      for (int i = 0; i < 300; ++i) store.record(entry("/p/" + std::to_string(i) + ".png", std::string(200, 'n')));
    }
    // The table's root page gets a header that no b-tree page has.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'entries'", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const std::int64_t root = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    // Opening for both reading and writing keeps the content; opening for output alone would empty
    // the file.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite counts pages from 1, and the pages are taken to be 4096 bytes, so root page 2 begins
    // at byte 4096.
    f.seekp((root - 1) * 4096);
    f << std::string(64, '\x7f');
  };
  const struct {
    std::function<void(const fs::path&)> make;
    bool keeps_journal;
  } cases[] = {{not_a_database, true}, {damaged_page, false}};
  for (const auto& [make, keeps_journal] : cases) {
    TempDir dir;
    const fs::path file = dir.path() / std::string(kFileName);
    make(file);
    // Read after the damage is done and before a store touches the file, to prove below that the
    // kept copy is byte for byte the same.
    const std::string before = read_all(file);
    Problems problems;
    {
      Store store(dir.path().string(), problems.fn());
      EXPECT_TRUE(must_query(store, {"", std::nullopt, 10}).entries.empty());
      store.record(entry("/p/fresh.png", "fresh.png"));
      EXPECT_EQ(must_query(store, {"", std::nullopt, 10}).entries.size(), 1u);
    }
    ASSERT_EQ(problems.seen.size(), 1u);
    EXPECT_EQ(problems.seen[0].first, kMovedAside);
    const std::string kept = problems.seen[0].second;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(kept.rfind("history.sqlite3.broken-", 0), 0u) << kept;
    // The ending is a time that differs from run to run, so only its length is compared, against a
    // sample of the same form.
    EXPECT_EQ(kept.size(), std::string("history.sqlite3.broken-20261219T053000Z").size()) << kept;
    EXPECT_EQ(read_all(dir.path() / kept), before);
    if (keeps_journal) {
      EXPECT_EQ(read_all(dir.path() / (kept + "-wal")), "stale journal");
    }
    // The fresh file opens without another move.
    Problems later;
    Store again(dir.path().string(), later.fn());
    // The one row is fresh.png, so this also shows that the replacement file was kept and not
    // started over again.
    EXPECT_EQ(must_query(again, {"", std::nullopt, 10}).entries.size(), 1u);
    EXPECT_TRUE(later.seen.empty());
  }
}

// The file is opened and checked when the store is made, but the page hears of a file kept aside
// only at the first use, once: by then it listens.
TEST(Store, MovedAsideIsToldAtTheFirstUseOnce) {
  TempDir dir;
  std::ofstream(dir.path() / std::string(kFileName), std::ios::binary) << std::string(4096, 'x');
  Problems problems;
  Store store(dir.path().string(), problems.fn());
  const auto kept_aside = [&dir] {
    for (const auto& f : fs::directory_iterator(dir.path())) {
      if (f.path().filename().string().rfind("history.sqlite3.broken-", 0) == 0) return true;
    }
    return false;
  };
  // Watches the folder for up to ten seconds instead of asking the store, because a call to the
  // store would count as the first use.
  for (int i = 0; i < 1000 && !kept_aside(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(kept_aside()) << "not opened before the first use";
  {
    // The lock ends with this block. The callback takes the same mutex, so holding it across the
    // query below could block the report and the query with it.
    std::lock_guard lock(problems.mutex);
    EXPECT_TRUE(problems.seen.empty());
  }
  EXPECT_TRUE(must_query(store, {"", std::nullopt, 10}).entries.empty());
  store.record(entry("/p/a.png", "a.png"));
  EXPECT_EQ(must_query(store, {"", std::nullopt, 10}).entries.size(), 1u);
  std::lock_guard lock(problems.mutex);
  ASSERT_EQ(problems.seen.size(), 1u);
  EXPECT_EQ(problems.seen[0].first, kMovedAside);
  // The detail is the bare name of the kept file, to be joined to the history folder.
  EXPECT_TRUE(fs::exists(dir.path() / problems.seen[0].second));
}

TEST(Store, UnusableFolderFailsTheCallsAndIsToldOnce) {
  TempDir dir;
  // A regular file where a parent folder is needed: "sub" can't be created below it, whatever
  // rights the test runs with.
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "not a folder";
  Problems problems;
  Store store((blocker / "sub").string(), problems.fn());
  EXPECT_FALSE(store.query({"", std::nullopt, 10}).ok());
  store.record(entry("/p/a.png", "a.png"));
  EXPECT_FALSE(store.query({"", std::nullopt, 10}).ok());
  // The store is closed before `seen` is read, which is why no lock is taken here.
  store.close();
  // Two queries and a record met the same trouble, but it is reported a single time.
  ASSERT_EQ(problems.seen.size(), 1u);
  EXPECT_EQ(problems.seen[0].first, kUnavailable);
  EXPECT_NE(problems.seen[0].second.find("Not a directory"), std::string::npos) << problems.seen[0].second;
}

TEST(Store, AnEntryPastTheBoundIsNotKept) {
  TempDir dir;
  Problems problems;
  Store store(dir.path().string(), problems.fn());
  // Both texts are exactly at the bound. That they are kept shows the limit holds for each text by
  // itself and not for their sum.
  NewEntry fits = entry("/p/fits.png", "fits.png");
  fits.account = std::string(kMaxEntryTextBytes, 'a');
  fits.thumb_url = std::string(kMaxEntryTextBytes, 't');
  store.record(fits);
  NewEntry account = entry("/p/long.png", "long.png");
  // One byte over is enough to drop the whole entry; the text is not cut to fit.
  account.account = std::string(kMaxEntryTextBytes + 1, 'a');
  store.record(account);
  NewEntry album = entry("/p/album.png", "album.png");
  album.album_id = std::string(kMaxEntryTextBytes + 1, 'x');
  store.record(album);
  const Page page = must_query(store, {"", std::nullopt, 10});
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].file_name, "fits.png");
  EXPECT_EQ(page.entries[0].account.size(), kMaxEntryTextBytes);
  std::lock_guard lock(problems.mutex);
  ASSERT_EQ(problems.seen.size(), 2u);
  EXPECT_EQ(problems.seen[0].first, kWriteFailed);
  EXPECT_EQ(problems.seen[0].second, "an upload was not kept in the history: its account is longer than 8192 bytes");
  EXPECT_EQ(problems.seen[1].second, "an upload was not kept in the history: its album id is longer than 8192 bytes");
}

// A search text is bounded in characters, not bytes, and a NUL in it is a character like any other.
TEST(Store, SearchTextIsBoundedAndANulIsText) {
  TempDir dir;
  Store store(dir.path().string(), {});
  std::string long_name;
  while (long_name.size() < 4000) long_name += "abcd" + std::to_string(long_name.size()) + "-";
  store.record(entry("/p/" + long_name + ".png", long_name + ".png"));
  // One character in two bytes, which makes counting characters differ from counting bytes.
  const std::string e_acute = "\xc3\xa9";
  store.record(entry("/p/a" + e_acute + "b.png", "a" + e_acute + "b.png"));
  std::string at_bound;
  // Twice as many bytes as characters: 4096 characters make 8192 bytes and are accepted, and the
  // single "e" added in the next case makes it 4097 and is refused.
  for (std::size_t i = 0; i < kMaxSearchChars; ++i) at_bound += e_acute;
  using namespace std::string_literals;
  // The s suffix keeps the NULs, where a plain literal would end at the first. Cut at its NUL,
  // "abcd0\0" would find the long name, and three NULs would become an empty text that lists
  // everything; zero hits rule both out. In the last case the literal is split because "\x89B"
  // would be read as one longer hex escape.
  const struct {
    std::string text;
    int found;  // entries found; -1: refused
  } cases[] = {
      {at_bound, 0},  {at_bound + "e", -1}, {long_name, 1},       {long_name.substr(0, 200), 1}, {"a\0b"s, 0},
      {"\0\0\0"s, 0}, {"abcd0\0"s, 0},      {"ab\0cd0-abcd"s, 0}, {"A\xc3\x89" + "B"s, 1},
  };
  for (const auto& c : cases) {
    auto page = store.query({c.text, std::nullopt, 10});
    if (c.found < 0) {
      ASSERT_FALSE(page.ok()) << c.text.size();
      EXPECT_EQ(page.error().text, "the search text is longer than 4096 characters");
    } else {
      ASSERT_TRUE(page.ok()) << page.error().text;
      EXPECT_EQ(page->entries.size(), static_cast<std::size_t>(c.found)) << c.text.size();
    }
  }
}

// A history file that is a link is written through to whatever it names; it is refused instead,
// told once, and nothing at either end changes.
TEST(Store, ALinkIsNeverFollowed) {
  const auto another_database = [](const fs::path& target) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(target.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE theirs (x); INSERT INTO theirs VALUES (1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  const struct {
    const char* what;
    const char* link_name;  // beside the history file
    bool target_exists;
  } cases[] = {
      {"to another program's database", "history.sqlite3", true},
      {"dangling", "history.sqlite3", false},
      {"a journal file", "history.sqlite3-wal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir elsewhere;
    const fs::path target = elsewhere.path() / "theirs.sqlite3";
    if (c.target_exists) another_database(target);
    const std::string before = c.target_exists ? read_all(target) : "";
    // For the journal case a sound history has to exist first, so that the link is the only thing
    // wrong. The temporary store is destroyed at the end of the statement, which commits the entry
    // and closes the file.
    if (std::string(c.link_name) != kFileName) {
      Store(dir.path().string(), {}).record(entry("/p/a.png", "a.png"));
    }
    fs::create_symlink(target, dir.path() / c.link_name);
    Problems problems;
    {
      Store store(dir.path().string(), problems.fn());
      EXPECT_FALSE(store.query({"", std::nullopt, 10}).ok());
      store.record(entry("/p/b.png", "b.png"));
      EXPECT_FALSE(store.query({"", std::nullopt, 10}).ok());
    }
    ASSERT_EQ(problems.seen.size(), 1u);
    EXPECT_EQ(problems.seen[0].first, kLinkRefused);
    EXPECT_NE(problems.seen[0].second.find("symbolic link"), std::string::npos) << problems.seen[0].second;
    EXPECT_TRUE(fs::is_symlink(dir.path() / c.link_name));
    // Covers the dangling case as well: opening through such a link would create the target, so it
    // must still be missing.
    EXPECT_EQ(fs::exists(target), c.target_exists);
    if (c.target_exists) {
      EXPECT_EQ(read_all(target), before);
    }
    // The other folder may hold the target and nothing more. A journal beside it would mean the
    // database had been opened through the link.
    std::vector<std::string> theirs;
    for (const auto& f : fs::directory_iterator(elsewhere.path())) theirs.push_back(f.path().filename().string());
    EXPECT_EQ(theirs.size(), c.target_exists ? 1u : 0u);
    // A link isn't treated like a damaged file either: nothing was renamed aside.
    for (const auto& f : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(f.path().filename().string().find(".broken-"), std::string::npos);
    }
  }
}

TEST(Store, TheFileIsPrivate) {
  const auto mode_of = [](const fs::path& p) {
    // lstat() looks at the entry itself and doesn't follow a link. The mask strips the file type
    // and leaves the permission bits.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  TempDir dir;
  const fs::path file = dir.path() / std::string(kFileName);
  {
    Store store(dir.path().string(), {});
    store.record(entry("/p/a.png", "a.png"));
    // The answer shows that the file has been opened and written by now, so its mode can be read.
    EXPECT_EQ(must_query(store, {"", std::nullopt, 10}).entries.size(), 1u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The journal isn't always there, so its mode is checked only when it exists.
    if (fs::exists(file.string() + "-wal")) {
      EXPECT_EQ(mode_of(file.string() + "-wal"), 0600u);
    }
  }
  // Loosened while no store has the file open. Opening an existing history must tighten its mode
  // again, not only creating one.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  Store store(dir.path().string(), {});
  EXPECT_EQ(must_query(store, {"", std::nullopt, 10}).entries.size(), 1u);
  EXPECT_EQ(mode_of(file), 0600u);
}

// No descriptors left is a passing trouble: the intact file is not moved aside, the trouble is
// told once, and the history is back when descriptors are.
TEST(Store, AFileThatCannotBeOpenedForNowIsLeftAsItIs) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kFileName);
  {
    Store store(dir.path().string(), {});
    for (int i = 0; i < 3; ++i) store.record(entry("/p/" + std::to_string(i) + ".png", std::to_string(i) + ".png"));
  }
  const std::string before = read_all(file);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit low = saved;
  // Sixteen above the number in use leaves little to fill, so the loop below stays short whatever
  // the normal limit is. Only the soft limit is lowered, so it can be raised again.
  low.rlim_cur = open_now + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  // Saved at once, since later calls may overwrite errno.
  const int dup_errno = errno;
  Problems problems;
  // Made while no descriptor is free, so its first attempt to open the file has to fail.
  Store store(dir.path().string(), problems.fn());
  auto during = store.query({"", std::nullopt, 10});
  auto again = store.query({"x", std::nullopt, 10});
  // Descriptors and limit are restored before anything is asserted. A failed ASSERT_ returns from
  // the test and would leave the whole process short of descriptors, and the checks below need
  // some to read the file and the folder.
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  // Confirms that the loop stopped because the limit was reached and not for another reason, such
  // as a closed standard input.
  ASSERT_EQ(dup_errno, EMFILE);
  EXPECT_FALSE(during.ok());
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(read_all(file), before);
  for (const auto& f : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(f.path().filename().string().find(".broken-"), std::string::npos) << f.path();
  }
  // The same store object recovers: an earlier failure to open isn't final, and the next query
  // tries again.
  EXPECT_EQ(must_query(store, {"", std::nullopt, 10}).entries.size(), 3u);
  std::lock_guard lock(problems.mutex);
  ASSERT_EQ(problems.seen.size(), 1u);
  EXPECT_EQ(problems.seen[0].first, kUnavailable);
  EXPECT_NE(problems.seen[0].second.find("cannot open the history"), std::string::npos) << problems.seen[0].second;
}

TEST(Store, JsonHasTheAgreedMembers) {
  Page page;
  Entry e;
  e.id = 7;
  e.file_path = "/a/b.png";
  e.file_name = "b.png";
  e.folder = "/a";
  e.size = 12;
  e.uploaded_at = 1797600000;
  e.account = "guest";
  e.api_host = "corvane.example";
  page.entries.push_back(e);
  page.next_before = 7;
  // Comparing the full text also fixes the order of the members. Unset optional values appear as
  // null and unset strings as "", the time is written in UTC, and the unset content hash doesn't
  // appear at all.
  EXPECT_EQ(
      to_json_text(page),
      R"({"entries":[{"id":7,"filePath":"/a/b.png","fileName":"b.png","folder":"/a","size":12,)"
      R"("uploadedAt":"2026-12-18T13:20:00Z","account":"guest","apiHost":"corvane.example","albumId":null,)"
      R"("viewerUrl":"","directUrl":"","mediumUrl":"","thumbUrl":"","deleteUrl":null,"expiresAt":null}],"nextBefore":7})");
}

// The step to the content hash keeps every row, its delete address and expiry; old rows are known by no content.
TEST(Store, MigratesAVersionFourFileKeepingItsRowsWithoutHashes) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kFileName);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string script = read_all(fs::path(CORVANE_TESTDATA_DIR) / "history" / "version-4.sql");
    ASSERT_FALSE(script.empty());
    ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  const std::string hash(64, 'a');
  Store store(dir.path().string(), {});
  Page page = must_query(store, {"", std::nullopt, 10});
  ASSERT_EQ(ids_of(page), (std::vector<std::int64_t>{7, 3}));
  const Entry& beach = page.entries.at(1);
  EXPECT_EQ(beach.delete_url, "https://corvane.example/delete/b2/k");
  EXPECT_EQ(beach.expires_at, 1805376060);
  EXPECT_FALSE(beach.content_hash);
  EXPECT_EQ(ids_of(must_query(store, {"holiday", std::nullopt, 10})), (std::vector<std::int64_t>{3}));
  NewEntry later = entry("/p/beach-copy.jpg", "beach-copy.jpg");
  later.content_hash = hash;
  store.record(later);
  // The answer has one place per hash asked for, in the same order, and a place stays empty when
  // nothing matches.
  auto found = store.find_uploaded("api.corvane.example", "Ann", {hash, std::string(64, 'b')});
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(found->size(), 2u);
  ASSERT_TRUE(found->at(0));
  // The highest migrated id is 7, so the new row gets 8.
  EXPECT_EQ(found->at(0)->id, 8);
  EXPECT_EQ(found->at(0)->content_hash, hash);
  EXPECT_FALSE(found->at(1));
}

// Content is known again only for the same host and account, and the newest of several uploads answers.
TEST(Store, FindUploadedMatchesContentHostAndAccount) {
  TempDir dir;
  Store store(dir.path().string(), {});
  const std::string hash(64, 'c');
  struct Row {
    const char* name;
    const char* account;
    const char* host;
    bool hashed;
  };
  // a.png and b.png share hash, host and account, so the newer b.png must answer. c.png differs in
  // account and d.png in host. e.png is newer still but has no hash, so it must not be returned.
  for (const Row& r :
       {Row{"a.png", "Ann", "api.corvane.example", true}, Row{"b.png", "Ann", "api.corvane.example", true},
        Row{"c.png", "guest", "api.corvane.example", true}, Row{"d.png", "Ann", "other.example", true},
        Row{"e.png", "Ann", "api.corvane.example", false}}) {
    NewEntry e = entry(std::string("/p/") + r.name, r.name);
    e.account = r.account;
    e.api_host = r.host;
    if (r.hashed) e.content_hash = hash;
    store.record(e);
  }
  struct Case {
    const char* host;
    const char* account;
    std::optional<std::string> name;
  };
  // The last case asks for a host that is the tail of a recorded one: hosts are compared whole.
  for (const Case& c : {Case{"api.corvane.example", "Ann", "b.png"}, Case{"api.corvane.example", "guest", "c.png"},
                        Case{"other.example", "Ann", "d.png"}, Case{"api.corvane.example", "Bob", std::nullopt},
                        Case{"corvane.example", "Ann", std::nullopt}}) {
    auto found = store.find_uploaded(c.host, c.account, {hash});
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_EQ(found->size(), 1u);
    if (c.name) {
      ASSERT_TRUE(found->at(0)) << c.host << " " << c.account;
      EXPECT_EQ(found->at(0)->file_name, *c.name);
    } else {
      EXPECT_FALSE(found->at(0)) << c.host << " " << c.account;
    }
  }
  // A page of the history keeps its members; the lookup adds the hash.
  auto found = store.find_uploaded("api.corvane.example", "Ann", {hash, std::string(64, 'd')});
  ASSERT_TRUE(found);
  const std::string json = to_json_text(*found);
  EXPECT_NE(json.find("\"contentHash\":\"" + hash + "\"}"), std::string::npos) << json;
  // The second hash is unknown and stands as null in the array, so places in the JSON still line
  // up with the hashes asked for.
  EXPECT_EQ(json.substr(json.size() - 6), ",null]");
  EXPECT_EQ(to_json_text(must_query(store, {"", std::nullopt, 1})).find("contentHash"), std::string::npos);
}

// An entry put back by Undo comes as the page knows it, without its hash: the store still knows
// its content was uploaded, unless what comes back under that id is another file.
TEST(Store, RestoredEntriesKeepTheirHashes) {
  TempDir dir;
  Store store(dir.path().string(), {});
  const std::string hash(64, 'e');
  for (const char* name : {"a.png", "b.png"}) {
    NewEntry e = entry(std::string("/p/") + name, name);
    e.content_hash = hash;
    store.record(e);
  }
  Page page = must_query(store, {"", std::nullopt, 10});
  ASSERT_EQ(page.entries.size(), 2u);
  std::vector<Entry> back = page.entries;
  for (Entry& e : back) e.content_hash.reset();
  // The entries are newest first, so this is a.png, put back under its old id but with another
  // path. b.png comes back unchanged apart from the missing hash.
  back[1].file_path = "/p/elsewhere.png";
  ASSERT_EQ(store.remove({back[0].id, back[1].id}).value(), 2u);
  auto none = store.find_uploaded("api.corvane.example", "Ann", {hash});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->at(0));
  ASSERT_EQ(store.restore(back).value(), 2u);
  auto found = store.find_uploaded("api.corvane.example", "Ann", {hash});
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_TRUE(found->at(0));
  // Since the newest match answers, this alone would also hold if both rows had their hash back.
  // Removing this one and looking again tells the two apart.
  EXPECT_EQ(found->at(0)->id, back[0].id);
  // Only one of the two came back with its hash: deleting it leaves none found.
  ASSERT_EQ(store.remove({back[0].id}).value(), 1u);
  found = store.find_uploaded("api.corvane.example", "Ann", {hash});
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->at(0));
}

}  // namespace
}  // namespace corvane::history
