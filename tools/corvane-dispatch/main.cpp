// corvane-dispatch: reads one JSON call a line from standard input, runs it
// through the dispatcher, and writes one answer a line as calls finish.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "calls/call_message.h"
#include "calls/engine.h"
#include "settings/settings.h"

namespace {

using corvane::calls::format_answer_line;

// Writes whole lines to standard output and counts the calls still open.
class Output {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void finish(const std::string& line) { finish_pieces({line}); }
  // A line written as its pieces: a large answer is not copied into one line first.
  void finish_pieces(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lock(mutex_);
    for (std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (--open_ == 0) idle_.notify_all();
  }
  void write_now(const std::string& line) {
    begin();
    finish(line);
  }
  // A line that answers no call (an event).
  void write_extra(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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

// Standard input split into lines, read in large blocks.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; false at the end of the input.
  bool next(std::string& line) {
    for (;;) {
      const std::size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        take(line, nl, nl + 1);
        return true;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (buffer_.empty()) return false;
        take(line, buffer_.size(), buffer_.size());
        return true;
      }
      fill();
    }
  }

 private:
  void fill() {
    constexpr std::size_t kBlock = 1 << 20;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + kBlock);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + used, kBlock);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) ended_ = true;
  }

  // Hands over [0, end) as the line and keeps what follows `next_start`.
  void take(std::string& line, std::size_t end, std::size_t next_start) {
    if (next_start == buffer_.size()) {
      // The usual case for a long call: the whole buffer is the line, so it moves instead of being copied.
      buffer_.resize(end);
      line = std::move(buffer_);
      buffer_.clear();
    } else {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, next_start);
    }
    scanned_ = 0;
  }

  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // the buffer holds no line feed before this
  bool ended_ = false;
};

// The window's data folder: $XDG_DATA_HOME (or ~/.local/share) and the application id, so
// both keep one history.
std::string data_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/com.corvane.uploader";
}

int usage() {
  std::fprintf(stderr, "usage: corvane-dispatch [--settings FILE] [--events]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::Settings settings = corvane::Settings::from_build();
  bool events = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--events") {
      events = true;
      continue;
    }
    if (arg != "--settings" || i + 1 >= argc) return usage();
    const char* file = argv[++i];
    if (corvane::Status applied = corvane::apply_settings_file(settings, file); !applied) {
      if (applied.error().kind == corvane::ErrorKind::local_file) {
        std::fprintf(stderr, "corvane-dispatch: cannot read settings file %s\n", file);
      } else {
        std::fprintf(stderr, "corvane-dispatch: %s: %s\n", file, applied.error().text.c_str());
      }
      return 2;
    }
  }

  Output out;
  {
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    corvane::calls::EventFn sink;
    // Events are lines of their own, {"event": NAME, "payload": {...}}; without --events they are dropped.
    if (events) {
      sink = [&out](std::string_view name, const std::string& payload) {
        out.write_extra("{\"event\":" + nlohmann::json(name).dump() + ",\"payload\":" + payload + "}");
      };
    }
    corvane::calls::Engine engine(settings, threads, std::move(sink), data_folder());
    LineReader input(STDIN_FILENO);
    std::string line;
    while (input.next(line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto parsed = corvane::calls::parse_call_message(line);
      if (!parsed.call) {
        out.write_now(format_answer_line(parsed.id_json, false, parsed.error));
        continue;
      }
      out.begin();
      const std::string id(parsed.call->id_json);
      const std::string name = std::move(parsed.call->cmd);
      // The arguments are cut out of the line in place: a large call is not copied.
      const char* at = parsed.call->args_json.data();
      const bool in_line =
          std::less_equal<const char*>()(line.data(), at) && std::less<const char*>()(at, line.data() + line.size());
      std::string args;
      if (in_line) {
        const std::size_t args_begin = static_cast<std::size_t>(at - line.data());
        const std::size_t args_size = parsed.call->args_json.size();
        line.resize(args_begin + args_size);
        line.erase(0, args_begin);
        args = std::move(line);
      } else {
        args = std::string(parsed.call->args_json);  // "null": the call carries no arguments
      }
      line = std::string();
      engine.dispatch(name, std::move(args), [&out, id](const corvane::calls::Reply& reply) {
        if (reply.ok) {
          out.finish_pieces({"{\"id\":", id, ",\"ok\":", reply.json, "}"});
        } else {
          out.finish(format_answer_line(id, false, reply.error));
        }
      });
    }
    out.wait_idle();
    engine.shutdown();
  }
  return 0;
}
