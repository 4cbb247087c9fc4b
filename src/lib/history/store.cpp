#include "history/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "history/search_fold.h"
#include "os/error_text.h"
#include "os/unique_fd.h"

namespace corvane::history {
namespace {

constexpr int kBusyTimeoutMs = 10'000;
constexpr int kCommitAttempts = 3;
// How long the writer lets successes gather before it commits them: a burst becomes a few transactions.
constexpr std::chrono::milliseconds kGather{25};
// Removed entries whose hashes an Undo can still put back.
constexpr std::size_t kKeptRemovedHashes = 10'000;

// Version 1 is the first layout; each later step is one script, run once, in order.
constexpr const char* kCreateV1 =
    "CREATE TABLE entries ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " file_path TEXT NOT NULL, file_name TEXT NOT NULL, folder TEXT NOT NULL,"
    " size INTEGER NOT NULL, uploaded_at INTEGER NOT NULL,"
    " account TEXT NOT NULL, api_host TEXT NOT NULL, album_id TEXT,"
    " viewer_url TEXT NOT NULL, direct_url TEXT NOT NULL, medium_url TEXT NOT NULL, thumb_url TEXT NOT NULL);";
constexpr const char* kMigrations[] = {
    kCreateV1,
    // 2: the folded name and folder the search compares against, and a trigram index of both that
    // narrows a search down to the few rows worth comparing.
    "ALTER TABLE entries ADD COLUMN name_key TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE entries ADD COLUMN folder_key TEXT NOT NULL DEFAULT '';"
    "UPDATE entries SET name_key = corvane_fold(file_name), folder_key = corvane_fold(folder);"
    "CREATE VIRTUAL TABLE search USING fts5(name_key, folder_key, content='entries', content_rowid='id',"
    " tokenize='trigram case_sensitive 1', detail=none);"
    "INSERT INTO search(search) VALUES ('rebuild');"
    // Narrow copies of the two keys, read instead of whole rows where the needle is too short for trigrams.
    "CREATE INDEX entries_keys ON entries(name_key, folder_key);",
    // 3: the same keys in id order, so that a short search reads from the newest down and stops at a full page.
    "DROP INDEX entries_keys;"
    "CREATE INDEX entries_keys_by_id ON entries(id, name_key, folder_key);",
    // 4: the host's delete address and the time the host deletes the image by itself, when either was given.
    "ALTER TABLE entries ADD COLUMN delete_url TEXT;"
    "ALTER TABLE entries ADD COLUMN expires_at INTEGER;",
    // 5: the SHA-256 of the file's content (hex), so that a file uploaded before to the same host and account is
    // known again; older rows have none.
    "ALTER TABLE entries ADD COLUMN content_hash TEXT;"
    "CREATE INDEX entries_by_content ON entries(content_hash, api_host, account) WHERE content_hash IS NOT NULL;",
};
constexpr int kVersion = static_cast<int>(std::size(kMigrations));

constexpr const char* kColumns =
    "id, file_path, file_name, folder, size, uploaded_at, account, api_host, album_id, viewer_url, direct_url, "
    "medium_url, thumb_url, delete_url, expires_at, content_hash";

// Prepares on construction and finalises on destruction. Finalising a null statement is harmless,
// so after a failed prepare the caller only has to look at ok().
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_; }
  sqlite3_stmt* get() const { return stmt_; }
  void text(int i, std::string_view v) {
    // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the string
    // may be gone before the statement runs.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

std::string column_text(sqlite3_stmt* s, int i) {
  // The text is fetched before its length, because fetching may convert the value and the byte
  // count must fit the converted form. NULL reads as an empty string.
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

void fold_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!t) return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
  const std::string folded =
      fold_for_search(std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// corvane_holds(name_key, folder_key, needle): whether either key holds the needle. One call a row
// instead of two and an OR: a short search may have to look at every row.
void holds_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto view = [](sqlite3_value* v) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
  };
  // Compares plain bytes, so the needle must have been folded in the same way as the stored keys.
  const std::string_view needle = view(argv[2]);
  sqlite3_result_int(ctx, view(argv[0]).find(needle) != std::string_view::npos ||
                              view(argv[1]).find(needle) != std::string_view::npos);
}

std::string sqlite_error(sqlite3* db, std::string_view what) {
  return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool is_damage(int rc) {
  // Extended result codes keep the primary code in the low byte: 267, a form of SQLITE_CORRUPT,
  // gives 267 & 0xff = 11.
  rc &= 0xff;
  return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

std::string compact_utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a link counts as existing even when it leads nowhere.
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates each level in turn: for "/a/b" it makes "/a" at 2 and "/a/b" at 4. Starting at 1 skips
// the leading slash, and levels that are already there are accepted.
bool make_folders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A file that does not even start like a database: known before SQLite opens it, so
// SQLite never gets to reset the journal files that lie beside it. One that cannot be
// read now is left for SQLite to judge.
bool foreign_file(const std::string& path) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  const os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  char head[sizeof kMagic] = {};
  ssize_t got;
  do {
    got = ::read(fd.get(), head, sizeof head);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  return static_cast<std::size_t>(got) < sizeof head || std::memcmp(head, kMagic, sizeof kMagic) != 0;
}

// What stands at `path` before SQLite is let near it: nothing is fine, so is a regular
// file; a link is refused (it would be written through), anything else cannot be used.
enum class Trouble { kNone, kDamaged, kUnavailable, kLink };

Trouble refuse_odd_file(const std::string& path, std::string& why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Trouble::kNone;
  if (S_ISLNK(st.st_mode)) {
    why = path + " is a symbolic link; it is not followed and left as it is";
    return Trouble::kLink;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + " is not a regular file; it is left as it is";
    return Trouble::kUnavailable;
  }
  return Trouble::kNone;
}

// The history is the user's alone: a file found readable by others is narrowed to 0600.
void narrow_mode(const std::string& path) {
  const os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd.get(), st.st_mode & 0700);
  }
}

struct Opened {
  sqlite3* db = nullptr;
  std::string error;
  Trouble trouble = Trouble::kNone;
};

// Opens, checks and brings the layout up to date; on failure the connection is closed.
Opened open_checked(const std::string& path) {
  Opened o;
  const auto fail = [&o](std::string text, bool damaged) {
    sqlite3_close_v2(o.db);
    o.db = nullptr;
    o.error = std::move(text);
    o.trouble = damaged ? Trouble::kDamaged : Trouble::kUnavailable;
    return o;
  };
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    std::string why;
    const Trouble odd = refuse_odd_file(file, why);
    if (odd == Trouble::kNone) continue;
    fail("cannot open the history: " + why, false);
    o.trouble = odd;
    return o;
  }
  const bool existed = exists(path);
  if (existed && foreign_file(path)) return fail("the history file is not a database", true);
  if (!existed) {
    // Created private before SQLite makes it: its journal files take the same mode.
    const os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) narrow_mode(file);
  int rc = sqlite3_open_v2(path.c_str(), &o.db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    const int code = o.db ? sqlite3_extended_errcode(o.db) : rc;
    fail(sqlite_error(o.db, "cannot open the history"), is_damage(code));
    if (code == SQLITE_CANTOPEN_SYMLINK) o.trouble = Trouble::kLink;
    return o;
  }
  sqlite3_extended_result_codes(o.db, 1);
  sqlite3_busy_timeout(o.db, kBusyTimeoutMs);
  rc = sqlite3_create_function_v2(o.db, "corvane_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fold_function,
                                  nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function_v2(o.db, "corvane_holds", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    holds_function, nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return fail(sqlite_error(o.db, "cannot open the history"), false);
  rc = sqlite3_exec(o.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(o.db, "cannot open the history"), is_damage(rc));
  // In WAL mode this still survives a crash of the process; only a power cut may lose the last commits.
  sqlite3_exec(o.db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  {
    Statement check(o.db, "PRAGMA quick_check");
    if (!check.ok()) return fail(sqlite_error(o.db, "cannot check the history"), is_damage(sqlite3_errcode(o.db)));
    rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW) return fail(sqlite_error(o.db, "cannot check the history"), is_damage(rc));
    if (column_text(check.get(), 0) != "ok") return fail("the history file is damaged", true);
  }
  // Another process may be migrating too: the version is read again inside the write lock.
  if (!exec(o.db, "BEGIN IMMEDIATE")) return fail(sqlite_error(o.db, "cannot update the history"), false);
  int version = -1;
  {
    Statement v(o.db, "PRAGMA user_version");
    if (v.ok() && sqlite3_step(v.get()) == SQLITE_ROW) version = sqlite3_column_int(v.get(), 0);
  }
  if (version < 0) {
    exec(o.db, "ROLLBACK");
    return fail(sqlite_error(o.db, "cannot read the history's version"), false);
  }
  if (version > kVersion) {
    exec(o.db, "ROLLBACK");
    return fail("the history was written by a newer version of this application", false);
  }
  for (int step = version; step < kVersion; ++step) {
    if (!exec(o.db, kMigrations[step])) {
      std::string err = sqlite_error(o.db, "cannot update the history");
      exec(o.db, "ROLLBACK");
      return fail(std::move(err), false);
    }
  }
  const std::string set_version = "PRAGMA user_version = " + std::to_string(kVersion);
  if (!exec(o.db, set_version.c_str()) || !exec(o.db, "COMMIT")) {
    std::string err = sqlite_error(o.db, "cannot update the history");
    exec(o.db, "ROLLBACK");
    return fail(std::move(err), false);
  }
  return o;
}

// Renames the file and its journal files aside; the new name of the file, or nothing.
std::optional<std::string> move_aside(const std::string& path) {
  const std::string base = path + ".broken-" + compact_utc(std::time(nullptr));
  std::string target = base;
  // A second move within the same second gets the ending "-2", the next one "-3".
  for (int n = 2; exists(target) && n < 1000; ++n) target = base + "-" + std::to_string(n);
  // A file that is already gone is no failure, because the path is free either way.
  if (std::rename(path.c_str(), target.c_str()) != 0 && errno != ENOENT) return std::nullopt;
  // A "-wal" file left behind would lie beside the new database under the very name SQLite uses
  // for that database's own log. The shared target name also keeps the old files together.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path + suffix;
    if (exists(from)) std::rename(from.c_str(), (target + suffix).c_str());
  }
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// Enough pieces to narrow a search to a few rows; the rows left are compared whole anyway.
constexpr std::size_t kMaxTrigrams = 32;

// Rows that hold three-character pieces of `needle` (up to kMaxTrigrams of them), as an FTS5
// query of quoted tokens; empty when the needle has no piece to look up (too short, or
// every piece holds a NUL, which FTS5 cannot quote): the search then reads the keys from the newest down.
std::string trigram_query(std::string_view needle) {
  std::vector<std::size_t> starts;  // where each character begins
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if ((static_cast<unsigned char>(needle[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() < 3) return {};
  starts.push_back(needle.size());
  std::unordered_set<std::string_view> seen;
  std::string query;
  for (std::size_t c = 0; c + 3 < starts.size() && seen.size() < kMaxTrigrams; ++c) {
    const std::string_view piece = needle.substr(starts[c], starts[c + 3] - starts[c]);
    if (piece.find('\0') != std::string_view::npos || !seen.insert(piece).second) continue;
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char ch : piece) {
      if (ch == '"') query += '"';  // a quote inside a string is doubled
      query += ch;
    }
    query += '"';
  }
  return query;
}

// The first text of the entry past kMaxEntryTextBytes, by name, or nullptr.
const char* overlong_field(const NewEntry& e) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"file path", &e.file_path},       {"file name", &e.file_name},        {"account", &e.account},
      {"API host", &e.api_host},         {"viewer address", &e.viewer_url},  {"direct address", &e.direct_url},
      {"medium address", &e.medium_url}, {"thumbnail address", &e.thumb_url}};
  for (const auto& [name, text] : fields) {
    if (text->size() > kMaxEntryTextBytes) return name;
  }
  if (e.album_id && e.album_id->size() > kMaxEntryTextBytes) return "album id";
  if (e.delete_url && e.delete_url->size() > kMaxEntryTextBytes) return "delete address";
  return nullptr;
}

// Characters of UTF-8 text (continuation bytes are not counted), stopping past `most`.
std::size_t count_chars(std::string_view text, std::size_t most) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > most) break;
  }
  return n;
}

Entry read_entry(sqlite3_stmt* s) {
  Entry e;
  e.id = sqlite3_column_int64(s, 0);
  e.file_path = column_text(s, 1);
  e.file_name = column_text(s, 2);
  e.folder = column_text(s, 3);
  e.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 4));
  e.uploaded_at = sqlite3_column_int64(s, 5);
  e.account = column_text(s, 6);
  e.api_host = column_text(s, 7);
  if (sqlite3_column_type(s, 8) != SQLITE_NULL) e.album_id = column_text(s, 8);
  e.viewer_url = column_text(s, 9);
  e.direct_url = column_text(s, 10);
  e.medium_url = column_text(s, 11);
  e.thumb_url = column_text(s, 12);
  if (sqlite3_column_type(s, 13) != SQLITE_NULL) e.delete_url = column_text(s, 13);
  if (sqlite3_column_type(s, 14) != SQLITE_NULL) e.expires_at = sqlite3_column_int64(s, 14);
  if (sqlite3_column_type(s, 15) != SQLITE_NULL) e.content_hash = column_text(s, 15);
  return e;
}

}  // namespace

// Ignores slashes at the end and repeated ones before the last part: "/a/b/" gives "/a", "/a"
// gives "/", and a bare name gives an empty string.
std::string parent_folder(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string_view::npos) return {};
  std::size_t stop = slash;
  while (stop > 0 && path[stop - 1] == '/') --stop;
  return stop == 0 ? std::string("/") : std::string(path.substr(0, stop));
}

std::string iso_utc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::int64_t> parse_iso_utc(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ, nothing more or less
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [text](std::size_t at, std::size_t len) {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  const std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm));
  // timegm carries 31 February into March: only a time that writes back the same is one
  if (iso_utc(seconds) != text) return std::nullopt;
  return seconds;
}

namespace {

// The hash only where a lookup by content asked for it: a history page keeps its agreed members.
nlohmann::ordered_json entry_json(const Entry& e, bool with_hash) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["filePath"] = e.file_path;
  j["fileName"] = e.file_name;
  j["folder"] = e.folder;
  j["size"] = e.size;
  j["uploadedAt"] = iso_utc(e.uploaded_at);
  j["account"] = e.account;
  j["apiHost"] = e.api_host;
  j["albumId"] = e.album_id ? nlohmann::ordered_json(*e.album_id) : nlohmann::ordered_json(nullptr);
  j["viewerUrl"] = e.viewer_url;
  j["directUrl"] = e.direct_url;
  j["mediumUrl"] = e.medium_url;
  j["thumbUrl"] = e.thumb_url;
  j["deleteUrl"] = e.delete_url ? nlohmann::ordered_json(*e.delete_url) : nlohmann::ordered_json(nullptr);
  j["expiresAt"] = e.expires_at ? nlohmann::ordered_json(iso_utc(*e.expires_at)) : nlohmann::ordered_json(nullptr);
  if (with_hash)
    j["contentHash"] = e.content_hash ? nlohmann::ordered_json(*e.content_hash) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_json_text(const Page& page) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const Entry& e : page.entries) entries.push_back(entry_json(e, false));
  nlohmann::ordered_json out;
  out["entries"] = std::move(entries);
  out["nextBefore"] = page.next_before ? nlohmann::ordered_json(*page.next_before) : nlohmann::ordered_json(nullptr);
  return dump(out);
}

std::string to_json_text(const std::vector<std::optional<Entry>>& found) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : found) out.push_back(e ? entry_json(*e, true) : nlohmann::ordered_json(nullptr));
  return dump(out);
}

Store::Store(std::string folder, ProblemFn problems)
    : folder_(std::move(folder)), path_(folder_ + "/" + std::string(kFileName)), problems_(std::move(problems)) {
  // ICU makes its folding normalizer on first use; made here, before the writer and any search run,
  // every thread that folds finds it made.
  fold_for_search("");
  writer_ = std::thread([this] { writer_loop(); });
}

Store::~Store() {
  // The writer must have ended before the connection is closed. If the database was never opened,
  // closing a null handle does nothing.
  close();
  std::lock_guard lock(db_mutex_);
  sqlite3_close_v2(db_);
}

void Store::record(NewEntry entry) {
  if (const char* field = overlong_field(entry)) {
    if (problems_) {
      problems_(kWriteFailed, std::string("an upload was not kept in the history: its ") + field + " is longer than " +
                                  std::to_string(kMaxEntryTextBytes) + " bytes");
    }
    return;
  }
  bool first;
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return;
    first = queue_.empty();
    queue_.push_back(std::move(entry));
    ++queued_;
  }
  // The writer sleeps only on an empty queue: one wake-up a batch is enough.
  if (first) wake_.notify_one();
}

// Lets the writer finish the queue before it returns. A repeated call, such as the destructor's
// after an explicit one, finds nothing left to join.
void Store::close() {
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Store::wait_written() {
  std::unique_lock lock(queue_mutex_);
  // Only what was queued before the call: a steady stream of new successes cannot hold it up.
  const std::uint64_t target = queued_;
  // Asks the writer to cut its gathering pause short, so a reader does not sit through it.
  if (written_ < target) {
    flush_wanted_ = true;
    wake_.notify_all();
  }
  // Must not be reached with db_mutex_ held, since the writer needs that lock to finish the batch.
  // Once the writer has ended nothing would advance written_, hence the second condition.
  written_cv_.wait(lock, [this, target] { return written_ >= target || !writer_running_; });
}

void Store::writer_loop() {
  {
    // The check reads the whole file: done at the start, the first read does not wait for it.
    // A failure here is met again at the first use.
    std::lock_guard db_lock(db_mutex_);
    (void)ensure_open();
  }
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) break;  // closed, and everything is written
    // Holds on for up to 25 ms so that more entries can join the batch; closing or a waiting
    // reader ends the pause early.
    wake_.wait_for(lock, kGather, [this] { return closed_ || flush_wanted_; });
    flush_wanted_ = false;
    std::vector<NewEntry> batch;
    // Emptying the queue under the lock also makes the next record call send a wake-up again.
    batch.swap(queue_);
    // Read under the same lock as the swap, so it covers exactly this batch. If 8 were queued and
    // a ninth arrives during the write, written_ becomes 8 and the ninth waits for the next round.
    const std::uint64_t through = queued_;
    lock.unlock();
    write_batch(batch);
    lock.lock();
    // Advances even when the batch could not be stored: it means "dealt with", and otherwise
    // readers would wait forever.
    written_ = through;
    written_cv_.notify_all();
  }
  writer_running_ = false;
  written_cv_.notify_all();
}

Status Store::ensure_open() {
  if (db_) return done();
  Opened o;
  if (!make_folders(folder_)) {
    o.error = "cannot create the folder " + folder_ + ": " + os::error_message(errno);
    o.trouble = Trouble::kUnavailable;
  } else {
    o = open_checked(path_);
  }
  if (!o.db && o.trouble == Trouble::kDamaged) {
    // Kept, never deleted: the user may want it back.
    const std::optional<std::string> kept = move_aside(path_);
    if (!kept) {
      o.error += "; it could not be moved aside: " + os::error_message(errno);
      o.trouble = Trouble::kUnavailable;
    } else {
      unannounced_.emplace_back(kMovedAside, *kept);
      o = open_checked(path_);
    }
  }
  if (!o.db) {
    // A passing trouble (no descriptors left, a file of another user) is told once, and the
    // file stays as it is: the next use tries again.
    if (!unavailable_told_) {
      unavailable_told_ = true;
      unannounced_.emplace_back(o.trouble == Trouble::kLink ? kLinkRefused : kUnavailable, o.error);
    }
    return fail(ErrorKind::history, o.error);
  }
  unavailable_told_ = false;
  db_ = o.db;
  return done();
}

void Store::announce_problems() {
  std::vector<std::pair<std::string_view, std::string>> told;
  told.swap(unannounced_);
  if (!problems_) return;
  for (auto& [kind, detail] : told) problems_(kind, std::move(detail));
}

void Store::write_batch(std::vector<NewEntry>& batch) {
  std::string error;
  {
    std::lock_guard lock(db_mutex_);
    const Status opened = ensure_open();
    announce_problems();
    // A history that cannot be opened has been told already, once.
    if (!opened) return;
    {
      for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        error.clear();
        if (!exec(db_, "BEGIN IMMEDIATE")) {
          error = sqlite_error(db_, "cannot write the history");
          if ((sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY) continue;
          break;
        }
        Statement insert(db_,
                         "INSERT INTO entries (file_path, file_name, folder, size, uploaded_at, account, api_host, "
                         "album_id, viewer_url, direct_url, medium_url, thumb_url, name_key, folder_key, "
                         "delete_url, expires_at, content_hash) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
        Statement index(db_, "INSERT INTO search (rowid, name_key, folder_key) VALUES (?1, ?2, ?3)");
        bool ok = insert.ok() && index.ok();
        for (std::size_t i = 0; ok && i < batch.size(); ++i) {
          const NewEntry& e = batch[i];
          const std::string folder = parent_folder(e.file_path);
          struct stat st {};
          const std::int64_t size = ::stat(e.file_path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
          sqlite3_stmt* s = insert.get();
          sqlite3_reset(s);
          insert.text(1, e.file_path);
          insert.text(2, e.file_name);
          insert.text(3, folder);
          sqlite3_bind_int64(s, 4, size);
          sqlite3_bind_int64(s, 5, e.uploaded_at);
          insert.text(6, e.account);
          insert.text(7, e.api_host);
          if (e.album_id) {
            insert.text(8, *e.album_id);
          } else {
            sqlite3_bind_null(s, 8);
          }
          insert.text(9, e.viewer_url);
          insert.text(10, e.direct_url);
          insert.text(11, e.medium_url);
          insert.text(12, e.thumb_url);
          const std::string name_key = fold_for_search(e.file_name);
          const std::string folder_key = fold_for_search(folder);
          insert.text(13, name_key);
          insert.text(14, folder_key);
          if (e.delete_url) {
            insert.text(15, *e.delete_url);
          } else {
            sqlite3_bind_null(s, 15);
          }
          if (e.expires_at) {
            sqlite3_bind_int64(s, 16, *e.expires_at);
          } else {
            sqlite3_bind_null(s, 16);
          }
          if (e.content_hash) {
            insert.text(17, *e.content_hash);
          } else {
            sqlite3_bind_null(s, 17);
          }
          ok = sqlite3_step(s) == SQLITE_DONE;
          if (ok) {
            sqlite3_reset(index.get());
            sqlite3_bind_int64(index.get(), 1, sqlite3_last_insert_rowid(db_));
            index.text(2, name_key);
            index.text(3, folder_key);
            ok = sqlite3_step(index.get()) == SQLITE_DONE;
          }
        }
        if (ok && exec(db_, "COMMIT")) return;
        error = sqlite_error(db_, "cannot write the history");
        const bool busy = (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY;
        exec(db_, "ROLLBACK");
        if (!busy) break;
      }
    }
  }
  if (problems_) problems_(kWriteFailed, error);
}

Result<Page> Store::query(const Query& q) {
  if (count_chars(q.text, kMaxSearchChars) > kMaxSearchChars) {
    return fail(ErrorKind::bad_arguments,
                "the search text is longer than " + std::to_string(kMaxSearchChars) + " characters");
  }
  // Worked out before the lock: another search must not wait for this one's text.
  const std::string needle = fold_for_search(q.text);
  const std::string trigrams = trigram_query(needle);
  wait_written();
  std::lock_guard lock(db_mutex_);
  Status opened = ensure_open();
  announce_problems();
  if (!opened) return fail(std::move(opened).error());
  std::string sql = std::string("SELECT ") + kColumns + " FROM entries WHERE id < ?1";
  if (!trigrams.empty()) {
    sql +=
        " AND id IN (SELECT rowid FROM search WHERE search MATCH ?4)"
        " AND corvane_holds(name_key, folder_key, ?3)";
  } else if (!needle.empty()) {
    sql +=
        " AND id IN (SELECT id FROM entries INDEXED BY entries_keys_by_id WHERE id < ?1"
        " AND corvane_holds(name_key, folder_key, ?3) ORDER BY id DESC LIMIT ?2)";
  }
  sql += " ORDER BY id DESC LIMIT ?2";
  Statement s(db_, sql.c_str());
  if (!s.ok()) return fail(ErrorKind::history, sqlite_error(db_, "cannot read the history"));
  sqlite3_bind_int64(s.get(), 1, q.before.value_or(INT64_MAX));
  // One more than asked: whether more may follow.
  sqlite3_bind_int64(s.get(), 2, static_cast<std::int64_t>(q.limit) + 1);
  if (!needle.empty()) s.text(3, needle);
  if (!trigrams.empty()) s.text(4, trigrams);
  Page page;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    if (page.entries.size() == q.limit) {
      page.next_before = page.entries.back().id;
      break;
    }
    page.entries.push_back(read_entry(s.get()));
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return fail(ErrorKind::history, sqlite_error(db_, "cannot read the history"));
  return page;
}

Result<std::uint64_t> Store::remove(const std::vector<std::int64_t>& ids) {
  wait_written();
  std::lock_guard lock(db_mutex_);
  Status opened = ensure_open();
  announce_problems();
  if (!opened) return fail(std::move(opened).error());
  if (!exec(db_, "BEGIN IMMEDIATE")) return fail(ErrorKind::history, sqlite_error(db_, "cannot change the history"));
  // The index keeps no copy of the text, so it is told what it had for the row.
  Statement unindex(
      db_,
      "INSERT INTO search (search, rowid, name_key, folder_key) SELECT 'delete', id, name_key, folder_key "
      "FROM entries WHERE id = ?1");
  Statement s(db_, "DELETE FROM entries WHERE id = ?1");
  Statement hashed(db_, "SELECT file_path, content_hash FROM entries WHERE id = ?1 AND content_hash IS NOT NULL");
  std::uint64_t removed = 0;
  std::vector<std::pair<std::int64_t, std::pair<std::string, std::string>>> hashes;
  bool ok = s.ok() && unindex.ok() && hashed.ok();
  for (std::size_t i = 0; ok && i < ids.size(); ++i) {
    sqlite3_reset(hashed.get());
    sqlite3_bind_int64(hashed.get(), 1, ids[i]);
    if (sqlite3_step(hashed.get()) == SQLITE_ROW)
      hashes.push_back({ids[i], {column_text(hashed.get(), 0), column_text(hashed.get(), 1)}});
    sqlite3_reset(unindex.get());
    sqlite3_bind_int64(unindex.get(), 1, ids[i]);
    ok = sqlite3_step(unindex.get()) == SQLITE_DONE;
    if (!ok) break;
    sqlite3_reset(s.get());
    sqlite3_bind_int64(s.get(), 1, ids[i]);
    ok = sqlite3_step(s.get()) == SQLITE_DONE;
    if (ok) removed += static_cast<std::uint64_t>(sqlite3_changes(db_));
  }
  if (ok && exec(db_, "COMMIT")) {
    // Bounded: only an Undo shortly after uses them.
    if (removed_hashes_.size() + hashes.size() > kKeptRemovedHashes) removed_hashes_.clear();
    for (auto& [id, kept] : hashes) removed_hashes_[id] = std::move(kept);
    return removed;
  }
  std::string err = sqlite_error(db_, "cannot change the history");
  exec(db_, "ROLLBACK");
  return fail(ErrorKind::history, err);
}

Result<std::uint64_t> Store::clear() {
  wait_written();
  std::lock_guard lock(db_mutex_);
  Status opened = ensure_open();
  announce_problems();
  if (!opened) return fail(std::move(opened).error());
  if (!exec(db_, "BEGIN IMMEDIATE")) return fail(ErrorKind::history, sqlite_error(db_, "cannot clear the history"));
  std::uint64_t removed = 0;
  bool ok = exec(db_, "INSERT INTO search (search) VALUES ('delete-all')") && exec(db_, "DELETE FROM entries");
  if (ok) removed = static_cast<std::uint64_t>(sqlite3_changes(db_));
  if (ok && exec(db_, "COMMIT")) return removed;
  std::string err = sqlite_error(db_, "cannot clear the history");
  exec(db_, "ROLLBACK");
  return fail(ErrorKind::history, err);
}

Result<std::uint64_t> Store::restore(const std::vector<Entry>& entries) {
  wait_written();
  std::lock_guard lock(db_mutex_);
  Status opened = ensure_open();
  announce_problems();
  if (!opened) return fail(std::move(opened).error());
  for (const Entry& e : entries) {
    // What comes back is held to the same bound as what an upload records.
    for (const std::string* text : {&e.file_path, &e.file_name, &e.account, &e.api_host, &e.viewer_url, &e.direct_url,
                                    &e.medium_url, &e.thumb_url}) {
      if (text->size() > kMaxEntryTextBytes) {
        return fail(ErrorKind::bad_arguments,
                    "an entry holds a text longer than " + std::to_string(kMaxEntryTextBytes) + " bytes");
      }
    }
    if ((e.album_id && e.album_id->size() > kMaxEntryTextBytes) ||
        (e.delete_url && e.delete_url->size() > kMaxEntryTextBytes)) {
      return fail(ErrorKind::bad_arguments,
                  "an entry holds a text longer than " + std::to_string(kMaxEntryTextBytes) + " bytes");
    }
  }
  if (!exec(db_, "BEGIN IMMEDIATE")) return fail(ErrorKind::history, sqlite_error(db_, "cannot change the history"));
  Statement insert(db_,
                   "INSERT INTO entries (id, file_path, file_name, folder, size, uploaded_at, account, api_host, "
                   "album_id, viewer_url, direct_url, medium_url, thumb_url, name_key, folder_key, delete_url, "
                   "expires_at, content_hash) "
                   "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18 "
                   "WHERE NOT EXISTS (SELECT 1 FROM entries WHERE id = ?1)");
  Statement index(db_, "INSERT INTO search (rowid, name_key, folder_key) VALUES (?1, ?2, ?3)");
  std::uint64_t restored = 0;
  bool ok = insert.ok() && index.ok();
  for (std::size_t i = 0; ok && i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::string folder = parent_folder(e.file_path);
    const std::string name_key = fold_for_search(e.file_name);
    const std::string folder_key = fold_for_search(folder);
    sqlite3_stmt* s = insert.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, e.id);
    insert.text(2, e.file_path);
    insert.text(3, e.file_name);
    insert.text(4, folder);
    sqlite3_bind_int64(s, 5, static_cast<std::int64_t>(std::min<std::uint64_t>(e.size, INT64_MAX)));
    sqlite3_bind_int64(s, 6, e.uploaded_at);
    insert.text(7, e.account);
    insert.text(8, e.api_host);
    if (e.album_id) {
      insert.text(9, *e.album_id);
    } else {
      sqlite3_bind_null(s, 9);
    }
    insert.text(10, e.viewer_url);
    insert.text(11, e.direct_url);
    insert.text(12, e.medium_url);
    insert.text(13, e.thumb_url);
    insert.text(14, name_key);
    insert.text(15, folder_key);
    if (e.delete_url) {
      insert.text(16, *e.delete_url);
    } else {
      sqlite3_bind_null(s, 16);
    }
    if (e.expires_at) {
      sqlite3_bind_int64(s, 17, *e.expires_at);
    } else {
      sqlite3_bind_null(s, 17);
    }
    // The hash the entry had when it was removed, if it is the same file's.
    const auto kept = removed_hashes_.find(e.id);
    if (kept != removed_hashes_.end() && kept->second.first == e.file_path) {
      insert.text(18, kept->second.second);
    } else {
      sqlite3_bind_null(s, 18);
    }
    ok = sqlite3_step(s) == SQLITE_DONE;
    if (!ok || sqlite3_changes(db_) == 0) continue;
    ++restored;
    sqlite3_reset(index.get());
    sqlite3_bind_int64(index.get(), 1, e.id);
    index.text(2, name_key);
    index.text(3, folder_key);
    ok = sqlite3_step(index.get()) == SQLITE_DONE;
  }
  if (ok && exec(db_, "COMMIT")) return restored;
  std::string err = sqlite_error(db_, "cannot change the history");
  exec(db_, "ROLLBACK");
  return fail(ErrorKind::history, err);
}

Result<std::vector<std::optional<Entry>>> Store::find_uploaded(const std::string& api_host, const std::string& account,
                                                               const std::vector<std::string>& hashes) {
  wait_written();
  std::lock_guard lock(db_mutex_);
  Status opened = ensure_open();
  announce_problems();
  if (!opened) return fail(std::move(opened).error());
  const std::string sql = std::string("SELECT ") + kColumns +
                          " FROM entries INDEXED BY entries_by_content WHERE content_hash = ?1 AND api_host = ?2"
                          " AND account = ?3 AND content_hash IS NOT NULL ORDER BY id DESC LIMIT 1";
  Statement s(db_, sql.c_str());
  if (!s.ok()) return fail(ErrorKind::history, sqlite_error(db_, "cannot read the history"));
  s.text(2, api_host);
  s.text(3, account);
  std::vector<std::optional<Entry>> found;
  found.reserve(hashes.size());
  for (const std::string& hash : hashes) {
    sqlite3_reset(s.get());
    s.text(1, hash);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
      found.emplace_back(read_entry(s.get()));
    } else if (rc == SQLITE_DONE) {
      found.emplace_back();
    } else {
      return fail(ErrorKind::history, sqlite_error(db_, "cannot read the history"));
    }
  }
  return found;
}

}  // namespace corvane::history
