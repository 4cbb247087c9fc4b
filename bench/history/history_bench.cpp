// The history dialog's reads on a large history: the first call of a run, the first
// page and searches over 100,000 entries, each against the 50 ms aim, and against a
// plain read of the same number of rows by id in the same process.
// Usage: corvane-bench-history [ENTRIES] [FOLDER]   (default 100000, a fresh temporary folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history/store.h"

namespace {

using namespace corvane::history;
using Clock = std::chrono::steady_clock;

constexpr double kAimMs = 50.0;
constexpr int kRounds = 15;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A spread of names and folders like a photo library's: some words are common, some rare.
NewEntry make_entry(int i) {
  static const char* folders[] = {"/home/ann/Pictures/Holiday 2025", "/home/ann/Pictures/Ägypten", "/home/ann/Downloads",
                                  "/home/ann/Pictures/Family", "/media/usb/DCIM/100CANON", "/home/ann/Screenshots"};
  static const char* stems[] = {"IMG_", "Screenshot from 2026-", "DSC", "photo ", "Straße "};
  NewEntry e;
  const std::string folder = std::string(folders[i % 6]) + (i % 7 == 0 ? "/sub" + std::to_string(i % 50) : "");
  e.file_name = std::string(stems[i % 5]) + std::to_string(100000 + i) + (i % 3 ? ".jpg" : ".PNG");
  e.file_path = folder + "/" + e.file_name;
  e.uploaded_at = 1797600000 + i;
  e.account = i % 4 ? "Ann" : "guest";
  e.api_host = "api.corvane.example";
  e.viewer_url = "https://corvane.example/image/" + std::to_string(i);
  e.direct_url = "https://i.corvane.example/images/2026/12/19/" + e.file_name;
  e.medium_url = "https://i.corvane.example/images/2026/12/19/md." + e.file_name;
  e.thumb_url = "https://i.corvane.example/images/2026/12/19/th." + e.file_name;
  return e;
}

double median_ms(Store& store, const Query& q, std::size_t* rows) {
  std::vector<double> times;
  for (int r = 0; r < kRounds; ++r) {
    const auto t = Clock::now();
    auto page = store.query(q);
    times.push_back(ms_since(t));
    if (!page) {
      std::fprintf(stderr, "query failed: %s\n", page.error().text.c_str());
      std::exit(1);
    }
    *rows = page->entries.size();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string folder;
  bool scratch = false;
  if (argc > 2) {
    folder = argv[2];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-bench-history-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    folder = tmpl;
    scratch = true;
  }
  {
    const auto t = Clock::now();
    Store store(folder, {});
    for (int i = 0; i < entries; ++i) store.record(make_entry(i));
    store.close();
    std::printf("filled %d entries in %.0f ms\n", entries, ms_since(t));
  }
  // The first call of a run: the store opens and checks the file on its own thread from the start,
  // so a query made at once waits for that, and one made a moment later (the dialog opened by hand) does not.
  const auto first_call = [&folder](const char* label, std::chrono::milliseconds after) {
    Store store(folder, {});
    std::this_thread::sleep_for(after);
    const auto t = Clock::now();
    auto first = store.query({"", std::nullopt, 200});
    const double ms = ms_since(t);
    if (!first) {
      std::fprintf(stderr, "query failed: %s\n", first.error().text.c_str());
      std::exit(1);
    }
    std::printf("%-40s %8.2f ms  %5.2f x aim\n", label, ms, ms / kAimMs);
  };
  first_call("first page, first call at once", std::chrono::milliseconds(0));
  first_call("first page, first call 1 s after start", std::chrono::milliseconds(1000));
  Store store(folder, {});
  std::size_t rows = 0;
  // The floor: the same number of rows read by id, no filter.
  const double floor = median_ms(store, {"", std::nullopt, 200}, &rows);
  std::printf("%-40s %8.2f ms  %5.2f x aim  (%zu rows)\n", "first page (limit 200)", floor, floor / kAimMs, rows);
  const struct {
    const char* label;
    const char* text;
  } searches[] = {
      {"search, common (\"img_\")", "img_"},
      {"search, folder (\"ägypten\")", "ÄGYPTEN"},
      {"search, rare (\"1099\")", "10999"},
      {"search, one row (\"photo 163333\")", "photo 163333"},
      {"search, nothing (\"zzzz\")", "zzzz"},
      // Under three characters there is no trigram: the keys are read from the newest down until the page is full.
      {"search, short common (\"ß\")", "ß"},
      {"search, short nothing (\"zq\")", "zq"},
  };
  for (const auto& s : searches) {
    const double ms = median_ms(store, {s.text, std::nullopt, 200}, &rows);
    std::printf("%-40s %8.2f ms  %5.2f x aim  %5.1f x first page  (%zu rows)\n", s.label, ms, ms / kAimMs,
                ms / floor, rows);
  }
  store.close();
  if (scratch) std::filesystem::remove_all(folder);
  return 0;
}
