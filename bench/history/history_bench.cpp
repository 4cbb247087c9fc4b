// The history dialog's reads on a large history: the first call of a run, the first
// page and searches over 100,000 entries with their later pages, each timed with its JSON
// answer as the history_query call makes it, against the 50 ms aim and against the first page.
//   corvane-bench-history [ENTRIES] [FOLDER]    the report (default 100000, a fresh temporary folder)
//   corvane-bench-history --fill ENTRIES FOLDER the filling only
//   corvane-bench-history --pass FOLDER TEXT... one pass in a fresh process, as run_query.py sets it
//                                               against corvane-dispatch: a JSON line per page
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "history/store.h"

namespace {

using namespace corvane::history;
using Clock = std::chrono::steady_clock;

constexpr double kAimMs = 50.0;
constexpr int kRounds = 15;
constexpr int kPages = 3;  // a search's first page and the two the user scrolls to next

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The CPU time of the whole process (the store's writer thread included).
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A spread of names and folders like a photo library's: some words are common, some rare.
NewEntry make_entry(int i) {
  static const char* folders[] = {
      "/home/ann/Pictures/Holiday 2025", "/home/ann/Pictures/Ägypten", "/home/ann/Downloads",
      "/home/ann/Pictures/Family",       "/media/usb/DCIM/100CANON",   "/home/ann/Screenshots"};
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

Page must_query(Store& store, const Query& q) {
  auto page = store.query(q);
  if (!page) {
    std::fprintf(stderr, "query failed: %s\n", page.error().text.c_str());
    std::exit(1);
  }
  return std::move(*page);
}

// One read as the history_query call makes it: the query and its JSON answer.
struct Timed {
  double ms = 0;       // wall, query and answer
  double json_ms = 0;  // of which the answer
  double cpu = 0;      // CPU milliseconds
  std::size_t bytes = 0;
  std::size_t rows = 0;
  std::optional<std::int64_t> next_before;
};

Timed timed_read(Store& store, const Query& q) {
  Timed t;
  const double cpu0 = cpu_ms();
  const auto start = Clock::now();
  const Page page = must_query(store, q);
  const auto queried = Clock::now();
  const std::string answer = to_json_text(page);
  t.ms = ms_since(start);
  t.json_ms = ms_since(queried);
  t.cpu = cpu_ms() - cpu0;
  t.bytes = answer.size();
  t.rows = page.entries.size();
  t.next_before = page.next_before;
  return t;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

// A search and its later pages, as the dialog reads them: each page starts before the last one's end.
std::vector<Timed> read_pages(Store& store, const std::string& text) {
  std::vector<Timed> pages;
  std::optional<std::int64_t> before;
  for (int p = 0; p < kPages; ++p) {
    pages.push_back(timed_read(store, {text, before, 200}));
    before = pages.back().next_before;
    if (!before) break;
  }
  return pages;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

long pss_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

void fill(const std::string& folder, int entries) {
  const auto t = Clock::now();
  Store store(folder, {});
  for (int i = 0; i < entries; ++i) store.record(make_entry(i));
  store.close();
  std::printf("filled %d entries in %.0f ms\n", entries, ms_since(t));
}

// One fresh store, one uncounted first read (as the dispatcher's first call), then each text's pages.
int one_pass(const std::string& folder, const std::vector<std::string>& texts) {
  Store store(folder, {});
  timed_read(store, {"", std::nullopt, 200});
  for (const auto& text : texts) {
    const auto pages = read_pages(store, text);
    for (std::size_t p = 0; p < pages.size(); ++p)
      std::printf("%s\n", nlohmann::json{{"text", text},
                                         {"page", p + 1},
                                         {"ms", pages[p].ms},
                                         {"jsonMs", pages[p].json_ms},
                                         {"cpuMs", pages[p].cpu},
                                         {"bytes", pages[p].bytes},
                                         {"rows", pages[p].rows}}
                              .dump()
                              .c_str());
  }
  store.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--fill") {
    fill(argv[3], std::atoi(argv[2]));
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "--pass") return one_pass(argv[2], {argv + 3, argv + argc});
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
  fill(folder, entries);
  // The first call of a run: the store opens and checks the file on its own thread from the start,
  // so a query made at once waits for that, and one made a moment later (the dialog opened by hand) does not.
  const auto first_call = [&folder](const char* label, std::chrono::milliseconds after) {
    Store store(folder, {});
    std::this_thread::sleep_for(after);
    const Timed t = timed_read(store, {"", std::nullopt, 200});
    std::printf("%-40s %8.2f ms  %5.2f x aim  CPU %6.2f ms\n", label, t.ms, t.ms / kAimMs, t.cpu);
  };
  first_call("first page, first call at once", std::chrono::milliseconds(0));
  first_call("first page, first call 1 s after start", std::chrono::milliseconds(1000));
  const struct {
    const char* label;
    const char* text;
  } searches[] = {
      {"first page (no search)", ""},
      {"search, common (\"img_\")", "img_"},
      {"search, folder (\"ägypten\")", "ÄGYPTEN"},
      {"search, rare (\"1099\")", "10999"},
      {"search, one row (\"photo 163333\")", "photo 163333"},
      {"search, nothing (\"zzzz\")", "zzzz"},
      // Under three characters there is no trigram: the keys are read from the newest down until the page is full.
      {"search, short common (\"ß\")", "ß"},
      {"search, short nothing (\"zq\")", "zq"},
  };
  Store store(folder, {});
  // Every page of every search is a case; the cursors of the later pages come from a first walk.
  struct Case {
    std::string label;
    Query query;
    std::vector<double> ms, json_ms, cpu;
    std::size_t bytes = 0, rows = 0;
  };
  std::vector<Case> cases;
  for (const auto& s : searches) {
    std::optional<std::int64_t> before;
    const auto pages = read_pages(store, s.text);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      Case c;
      c.label = std::string(s.label) + (p ? ", page " + std::to_string(p + 1) : "");
      c.query = {s.text, before, 200};
      cases.push_back(std::move(c));
      before = pages[p].next_before;
    }
  }
  // The longest search there may be, with thousands of different trigrams, and the same with NULs in it.
  std::string longest;
  for (int i = 0; longest.size() < kMaxSearchChars; ++i) longest += std::to_string(i * 7919) + "_";
  longest.resize(kMaxSearchChars);
  std::string with_nul = longest;
  for (std::size_t i = 0; i < with_nul.size(); i += 3) with_nul[i] = '\0';
  for (const auto& [label, text] :
       {std::pair{"search, longest (4,096 characters)", &longest}, std::pair{"search, longest with NULs", &with_nul}}) {
    Case c;
    c.label = label;
    c.query = {*text, std::nullopt, 200};
    cases.push_back(std::move(c));
  }
  // Each round reads every case once, starting one case further on: no case is read twice in a row.
  for (int r = 0; r < kRounds; ++r)
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[(i + r) % cases.size()];
      const Timed t = timed_read(store, c.query);
      c.ms.push_back(t.ms);
      c.json_ms.push_back(t.json_ms);
      c.cpu.push_back(t.cpu);
      c.bytes = t.bytes;
      c.rows = t.rows;
    }
  store.close();
  const double floor = median(cases.front().ms);
  std::printf("\nmedians of %d rounds, each case once a round in turn; query and JSON answer together:\n", kRounds);
  std::printf("%-46s %9s %9s %9s %7s %9s %6s %9s\n", "", "wall ms", "JSON ms", "CPU ms", "x aim", "x first", "rows",
              "bytes");
  for (const auto& c : cases) {
    const double ms = median(c.ms);
    std::printf("%-46s %9.2f %9.2f %9.2f %7.2f %9.2f %6zu %9zu\n", c.label.c_str(), ms, median(c.json_ms),
                median(c.cpu), ms / kAimMs, ms / floor, c.rows, c.bytes);
  }
  std::printf("memory: peak RSS %.1f MiB, RSS %.1f MiB, PSS %.1f MiB at the end\n", status_kib("VmHWM") / 1024.0,
              status_kib("VmRSS") / 1024.0, pss_kib() / 1024.0);
  if (scratch) std::filesystem::remove_all(folder);
  return 0;
}
