// Prepares many files as uploads do, on as many threads as there are cores (the engine's preparation
// pool), so run.py can set it against the command-line tools doing the same work.
//
//   corvane-bench-prepare shrink EDGE OUT_DIR FILE...   scale each to EDGE px on its long side
//   corvane-bench-prepare strip OUT_DIR FILE...         remove location without re-encoding
//   corvane-bench-prepare keep EDGE OUT_DIR FILE...     as shrink with location removed, and keep the
//                                                       copies in OUT_DIR under their own names
//   corvane-bench-prepare keepstrip OUT_DIR FILE...     as strip, and keep the copies so
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "prepare/prepare_image.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-bench-prepare shrink|keep EDGE OUT_DIR FILE... | strip|keepstrip OUT_DIR FILE...\n");
  return 2;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view mode = argv[1];
  corvane::prepare::Options options;
  int next = 2;
  if (mode == "shrink" || mode == "keep") {
    if (argc < 5) return usage();
    options.max_edge = std::strtoull(argv[next++], nullptr, 10);
    options.remove_location = mode == "keep";
  } else if (mode == "strip" || mode == "keepstrip") {
    options.remove_location = true;
  } else {
    return usage();
  }
  const std::string out_dir = argv[next++];
  const std::vector<std::string> files(argv + next, argv + argc);
  const bool keep = mode == "keep" || mode == "keepstrip";

  std::atomic<std::size_t> taken{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    for (std::size_t i = taken++; i < files.size(); i = taken++) {
      const std::string name = base_name(files[i]);
      auto prepared = corvane::prepare::prepare_image(files[i], name, options, out_dir);
      if (!prepared) {
        std::fprintf(stderr, "%s: %s\n", files[i].c_str(), prepared.error().text.c_str());
        ++failed;
      } else if (keep && *prepared) {
        // The copy leaves the private folder's naming, so its owner's removal finds nothing.
        const std::string kept = out_dir + "/" + (*prepared)->file_name();
        if (::rename((*prepared)->path().c_str(), kept.c_str()) != 0) ++failed;
      }
    }
  };
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  return failed == 0 ? 0 : 1;
}
