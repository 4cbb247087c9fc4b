// Times the pass that makes outside JSON fit to parse against nlohmann's own
// validating pass over the same reply-sized text, and prints the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "text/json_input.h"

namespace {

template <typename F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// A reply of about `mib` MiB: the image, then a large ignored member mixing
// strings, numbers and a few numbers past double's range.
std::string make_reply(std::size_t mib, bool wide) {
  std::string s = R"({"image":{"url":"https://h/a.png","url_viewer":"https://h/i/a"},"x":[)";
  for (std::size_t i = 0; s.size() < mib << 20; ++i) {
    s += R"({"name":"file \"number\" )" + std::to_string(i) + R"(.png","size":)" + std::to_string(i * 7919) +
         R"(,"ratio":0.)" + std::to_string(i) + (wide && i % 1000 == 0 ? ",\"w\":1e400" : "") + "},";
  }
  s += "0]}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  for (const bool wide : {false, true}) {
    const std::string text = make_reply(16, wide);
    bool ok = true;
    const double prep = best_ms(runs, [&] { ok = ok && corvane::text::prepare_json_input(text).has_value(); });
    const auto input = corvane::text::prepare_json_input(text);
    bool accepted = true;
    const double parse = best_ms(runs, [&] { accepted = accepted && nlohmann::json::accept(input->text()); });
    std::printf("%s: %.1f MiB, prepare %.1f ms, nlohmann accept %.1f ms, ratio prepare/accept %.3f%s\n",
                wide ? "with wide numbers" : "plain", text.size() / 1048576.0, prep, parse, prep / parse,
                ok && accepted ? "" : " (FAILED)");
  }
}
