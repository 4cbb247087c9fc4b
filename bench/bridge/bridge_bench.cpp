// The in-process halves of the bridge benchmark: an export of N items and the
// walk of a folder, called directly. Prints the work's milliseconds and the
// process's peak resident size, so a runner can set them against the same
// work sent through corvane-dispatch.
//   bridge_bench export N OUT.xlsx
//   bridge_bench expand FOLDER
//   bridge_bench decode N   the arguments of an export of N items decoded as a call is, against
//                           nlohmann's own reading of the same text into its tree (best of 3 each)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calls/call_table.h"
#include "calls/command.h"
#include "exporting/export_xlsx.h"
#include "paths/image_paths.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The same rows bench/bridge/run.py sends through the tool.
std::vector<corvane::exporting::ExportItem> make_items(std::size_t n) {
  std::vector<corvane::exporting::ExportItem> items(n);
  char name[64];
  char url[128];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "image_%07zu.png", i);
    std::snprintf(url, sizeof url, "https://i.corvane.example/images/2024/01/%07zu/image_%07zu.png", i, i);
    items[i] = {name, url};
  }
  return items;
}

// The export_xlsx arguments the page sends for `items`.
std::string export_args_text(const std::vector<corvane::exporting::ExportItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) list.push_back({{"fileName", item.file_name}, {"url", item.url}});
  return nlohmann::json{{"path", "/tmp/out.xlsx"}, {"mode", "vertical"}, {"perRow", 1}, {"items", std::move(list)}}
      .dump();
}

template <typename F>
double best_of_three_ms(F&& f) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  using clock = std::chrono::steady_clock;
  if (mode == "export" && argc == 4) {
    const auto items = make_items(std::strtoull(argv[2], nullptr, 10));
    const auto start = clock::now();
    const auto error =
        corvane::error_of(corvane::exporting::export_xlsx(argv[3], "vertical", 1, items, std::nullopt, std::nullopt));
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    if (error) {
      std::fprintf(stderr, "%s\n", error->c_str());
      return 1;
    }
    std::printf("%.1f %ld\n", ms, peak_rss_kib());
    return 0;
  }
  if (mode == "expand" && argc == 3) {
    const auto start = clock::now();
    const auto found = corvane::paths::expand_image_paths({argv[2]});
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    std::printf("%.1f %ld %zu\n", ms, peak_rss_kib(), found.size());
    return 0;
  }
  if (mode == "decode" && argc == 3) {
    const std::string text = export_args_text(make_items(std::strtoull(argv[2], nullptr, 10)));
    const corvane::calls::CallEntry* entry = corvane::calls::find_call("export_xlsx");
    bool decoded = true;
    const double ours =
        best_of_three_ms([&] { decoded = decoded && corvane::calls::decode_command(*entry, text).ok(); });
    const double library =
        best_of_three_ms([&] { decoded = decoded && !nlohmann::json::parse(text, nullptr, false).is_discarded(); });
    if (!decoded) {
      std::fprintf(stderr, "the arguments did not decode\n");
      return 1;
    }
    std::printf("%zu bytes: decode_command %.0f ms, nlohmann parse %.0f ms, ratio %.2f\n", text.size(), ours, library,
                ours / library);
    return 0;
  }
  std::fprintf(stderr, "usage: bridge_bench export N OUT.xlsx | bridge_bench expand FOLDER | bridge_bench decode N\n");
  return 2;
}
