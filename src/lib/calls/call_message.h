// One call as it travels as text. A line of corvane-dispatch is
// `{"id": ..., "cmd": ..., "args": {...}}`; a message of the page's bridge
// script is `{"name": ..., "args": ...}`. The arguments stay the raw JSON
// text, read later by the call table's decoder exactly as the caller sent
// them; the id stays raw too, to be echoed as it came.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::calls {

// A call's arguments as text, with whatever owns their bytes: a string of
// ours, or a buffer a library handed over (the web view's message), read in
// place so a large call is never copied to be decoded.
class ArgsText {
 public:
  ArgsText() = default;
  ArgsText(std::string text) : owned_(std::move(text)) {}
  ArgsText(std::string_view text) : owned_(text) {}
  ArgsText(const char* text) : owned_(text) {}

  // The `size` bytes at `begin` of `buffer`, which `release` frees when this goes.
  static ArgsText adopt(char* buffer, void (*release)(void*), std::size_t begin, std::size_t size) {
    ArgsText t;
    t.buffer_ = std::shared_ptr<char>(buffer, release);
    t.begin_ = begin;
    t.size_ = size;
    return t;
  }

  std::string_view view() const { return buffer_ ? std::string_view(buffer_.get() + begin_, size_) : owned_; }

  // The bytes go now, not when this does.
  void clear() {
    buffer_.reset();
    std::string().swap(owned_);
    begin_ = size_ = 0;
  }

 private:
  std::string owned_;
  std::shared_ptr<char> buffer_;  // shared: a queued task is a copyable function
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

// Views into the text that was read.
struct CallMessage {
  std::string_view id_json = "null";    // the id member as written, or null
  std::string cmd;                      // the command or operation name
  std::string_view args_json = "null";  // the args member as written, or null
};

struct CallMessageResult {
  std::optional<CallMessage> call;
  std::string error;                  // why the text is not a call, when `call` is empty
  std::string_view id_json = "null";  // the id, where it could be read despite the error
};

// A dispatch line: checked to be one JSON object, members in any order.
CallMessageResult parse_call_message(std::string_view text);

struct PageMessage {
  std::string name;
  std::size_t args_begin = 0;  // where the arguments' text lies in the message
  std::size_t args_size = 0;   // 0 when the message carries none
};

// A bridge-script message, `{"name":"...","args":...}` in that order with
// nothing between the tokens, as JSON.stringify writes it. Only the name is
// read here: the arguments may be large, and their one reading is the
// decoder's, which refuses anything that is not one JSON value. Nothing when
// the message has another shape.
std::optional<PageMessage> split_page_message(std::string_view text);

// `{"id":ID,"ok":JSON}` for an answer, `{"id":ID,"err":"text"}` for a failure.
std::string format_answer_line(std::string_view id_json, bool ok, std::string_view json_or_error);

}  // namespace corvane::calls
