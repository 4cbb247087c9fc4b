// Times expand_image_paths over one folder: prints the best and median wall
// time of several runs in milliseconds, and the number of paths found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "paths/image_paths.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: expand_bench FOLDER [RUNS]\n");
    return 2;
  }
  const std::vector<std::string> input{argv[1]};
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<double> ms;
  std::size_t found = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto out = corvane::paths::expand_image_paths(input);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    found = out.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.2f %.2f %zu\n", ms.front(), ms[ms.size() / 2], found);
}
