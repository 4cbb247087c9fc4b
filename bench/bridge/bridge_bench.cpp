// The in-process halves of the bridge benchmark: an export of N items and the
// walk of a folder, called directly. Prints the work's milliseconds and the
// process's peak resident size, so a runner can set them against the same
// work sent through corvane-dispatch.
//   bridge_bench export N OUT.xlsx
//   bridge_bench expand FOLDER
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  using clock = std::chrono::steady_clock;
  if (mode == "export" && argc == 4) {
    const auto items = make_items(std::strtoull(argv[2], nullptr, 10));
    const auto start = clock::now();
    const auto error = corvane::exporting::export_xlsx(argv[3], "vertical", 1, items, std::nullopt, std::nullopt);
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
  std::fprintf(stderr, "usage: bridge_bench export N OUT.xlsx | bridge_bench expand FOLDER\n");
  return 2;
}
