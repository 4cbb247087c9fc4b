// corvane-dispatch: reads one JSON call a line from standard input, runs it
// through the dispatcher, and writes one answer a line as calls finish.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bridge/call_message.h"
#include "bridge/engine.h"
#include "settings/settings.h"

namespace {

using corvane::bridge::format_answer_line;

// Writes whole lines to standard output and counts the calls still open.
class Output {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void finish(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (--open_ == 0) idle_.notify_all();
  }
  void write_now(const std::string& line) {
    begin();
    finish(line);
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long open_ = 0;
};

int usage() {
  std::fprintf(stderr, "usage: corvane-dispatch [--settings FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::Settings settings = corvane::Settings::from_build();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg != "--settings" || i + 1 >= argc) return usage();
    const char* file = argv[++i];
    if (auto err = corvane::apply_settings_file(settings, file)) {
      if (err->unreadable) {
        std::fprintf(stderr, "corvane-dispatch: cannot read settings file %s\n", file);
      } else {
        std::fprintf(stderr, "corvane-dispatch: %s: %s\n", file, err->detail.c_str());
      }
      return 2;
    }
  }

  Output out;
  {
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    corvane::bridge::Engine engine(settings, threads);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto parsed = corvane::bridge::parse_call_message(line);
      if (!parsed.call) {
        out.write_now(format_answer_line(parsed.id_json, false, parsed.error));
        continue;
      }
      out.begin();
      const std::string id = parsed.call->id_json;
      engine.dispatch(parsed.call->cmd, parsed.call->args_json, [&out, id](corvane::bridge::Reply reply) {
        out.finish(format_answer_line(id, reply.ok, reply.ok ? reply.json : reply.error));
      });
    }
    out.wait_idle();
    engine.shutdown();
  }
  return 0;
}
