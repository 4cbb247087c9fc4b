// Writes the Content-Security-Policy the shell sends with its page into a file,
// so that the page tests serve the page under the very policy the app uses.
#include <cstdio>

#include "shell/page_security.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_policy OUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const auto& policy = corvane::shell::kContentSecurityPolicy;
  const bool written = std::fwrite(policy.data(), 1, policy.size(), out) == policy.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "page_policy: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
