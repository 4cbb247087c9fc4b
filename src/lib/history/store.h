// The upload history: one SQLite file, written by one background writer that
// commits the successes queued since its last commit in one transaction, and
// read by the history commands. The file is opened and checked on the writer's
// thread as soon as the store is made, so the first read finds it ready; one
// that SQLite finds damaged or not a database is kept aside under a new name and
// a fresh one started, one it cannot open for now (or a link) is left as it is,
// and the page is told either at the first use of the history.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "result/result.h"

struct sqlite3;

namespace corvane::history {

inline constexpr std::string_view kFileName = "history.sqlite3";

// What an upload leaves behind. `size` is read from the file by the writer.
struct NewEntry {
  std::string file_path;
  std::string file_name;
  std::int64_t uploaded_at = 0;  // seconds since 1970, UTC
  std::string account;
  std::string api_host;
  std::optional<std::string> album_id;
  std::string viewer_url;
  std::string direct_url;
  std::string medium_url;
  std::string thumb_url;
  std::optional<std::string> delete_url;
  std::optional<std::int64_t> expires_at;   // seconds since 1970, UTC, when the host deletes the image
  std::optional<std::string> content_hash;  // SHA-256 of the file's bytes, lowercase hex
};

struct Entry {
  std::int64_t id = 0;
  std::string file_path;
  std::string file_name;
  std::string folder;
  std::uint64_t size = 0;
  std::int64_t uploaded_at = 0;
  std::string account;
  std::string api_host;
  std::optional<std::string> album_id;
  std::string viewer_url;
  std::string direct_url;
  std::string medium_url;
  std::string thumb_url;
  std::optional<std::string> delete_url;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> content_hash;
};

// The longest search text, in characters: longer than any path, short enough that a search stays quick.
inline constexpr std::size_t kMaxSearchChars = 4096;
// The longest text an entry keeps in any of its fields; real paths and addresses are far shorter.
inline constexpr std::size_t kMaxEntryTextBytes = 8192;

struct Query {
  std::string text;  // empty: every entry; at most kMaxSearchChars
  std::optional<std::int64_t> before;
  std::uint32_t limit = 200;
};

struct Page {
  std::vector<Entry> entries;  // newest first
  std::optional<std::int64_t> next_before;
};

// Failures are of kind ErrorKind::history.
using corvane::Result;

// Problems the page is told about: `kind` is kMovedAside (detail: the kept
// file's new name), kUnavailable (the file cannot be opened now; detail: the
// error text), kLinkRefused (the file is a symbolic link, never followed;
// detail: the error text) or kWriteFailed (detail: the error text).
using ProblemFn = std::function<void(std::string_view kind, std::string detail)>;
inline constexpr std::string_view kMovedAside = "moved-aside";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kLinkRefused = "link-refused";
inline constexpr std::string_view kWriteFailed = "write-failed";

// The parent folder of a '/'-separated path: "/a/b.png" -> "/a", "/b.png" -> "/", "b.png" -> "".
std::string parent_folder(std::string_view path);

// "2026-12-19T05:30:00Z".
std::string iso_utc(std::int64_t seconds);

// The seconds of a time written exactly as iso_utc writes it; nothing for any other text.
std::optional<std::int64_t> parse_iso_utc(std::string_view text);

// The entry as the history commands answer it.
std::string to_json_text(const Page& page);
// Each entry as above with its `contentHash`, or null.
std::string to_json_text(const std::vector<std::optional<Entry>>& found);

class Store {
 public:
  // `folder` holds the database (created when missing); `problems` may be empty
  // and is called on any thread.
  Store(std::string folder, ProblemFn problems);
  ~Store();  // close()
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Queues one entry for the writer; never blocks on the disk. An entry with a
  // text past kMaxEntryTextBytes is not kept (kWriteFailed).
  void record(NewEntry entry);

  // These block on the database; run them off the UI thread.
  Result<Page> query(const Query& q);
  Result<std::uint64_t> remove(const std::vector<std::int64_t>& ids);
  Result<std::uint64_t> clear();
  // Puts removed entries back under their own ids (the folder follows from the path); an id
  // that is taken is left alone. The number of entries put back.
  Result<std::uint64_t> restore(const std::vector<Entry>& entries);

  // For each hash, the newest entry with that content uploaded to `api_host` as `account`, or nothing.
  Result<std::vector<std::optional<Entry>>> find_uploaded(const std::string& api_host, const std::string& account,
                                                          const std::vector<std::string>& hashes);

  // Commits everything queued so far and ends the writer; later records are dropped.
  void close();

  const std::string& path() const { return path_; }

 private:
  // Opens the file unless it is open; fails with the error text when it cannot be had. Holds db_mutex_.
  Status ensure_open();
  // Tells what opening met (a file moved aside, a file that cannot be had), once: at the
  // first use, when whoever listens is there. Holds db_mutex_.
  void announce_problems();
  // Until everything queued before the call is committed (or has failed).
  void wait_written();
  void writer_loop();
  void write_batch(std::vector<NewEntry>& batch);

  std::string folder_;
  std::string path_;
  ProblemFn problems_;

  std::mutex db_mutex_;  // guards the connection
  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string_view, std::string>> unannounced_;  // kind and detail
  bool unavailable_told_ = false;  // a file that cannot be had is told once until it opens
  // The content hashes of entries removed in this run, by id with their paths, so that putting an
  // entry back (which comes as the page knows it, without its hash) keeps knowing it as uploaded.
  std::map<std::int64_t, std::pair<std::string, std::string>> removed_hashes_;

  std::mutex queue_mutex_;              // guards everything below
  std::condition_variable wake_;        // the writer: work, or the end
  std::condition_variable written_cv_;  // those waiting for a batch to be done
  std::vector<NewEntry> queue_;
  std::uint64_t queued_ = 0;   // entries ever queued
  std::uint64_t written_ = 0;  // of those, the ones the writer has finished with
  bool flush_wanted_ = false;  // a reader waits: commit without gathering more
  bool closed_ = false;
  bool writer_running_ = true;
  std::thread writer_;
};

}  // namespace corvane::history
