#include "calls/call_message.h"

#include <nlohmann/json.hpp>

#include "calls/json_tree.h"

namespace corvane::calls {
namespace {

// How deep a call line may nest: far beyond what its arguments may, within what the checking reader's stack holds.
constexpr std::size_t kMaxLineDepth = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
}

// Past the end of the string token starting at `i` (an opening quote).
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// Past the end of the value starting at `i`; the text is known to be valid JSON.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = string_end(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

}  // namespace

CallMessageResult parse_call_message(std::string_view text) {
  CallMessageResult result;
  result.id_json = "null";
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    result.error = "malformed call: a byte order mark is not allowed";
    return result;
  }
  // The members are cut out by hand below, which needs a valid text. The line may nest far deeper
  // than its arguments may, so that too deep arguments are refused by their own reader, as in the window.
  if (const Status checked = check_json_text(text, kMaxLineDepth); !checked) {
    const std::string& problem = checked.error().text;
    result.error =
        problem.starts_with("nesting deeper") ? "malformed call: " + problem : "malformed call: not valid JSON";
    return result;
  }
  std::size_t i = 0;
  skip_space(text, i);
  if (text[i] != '{') {
    result.error = "malformed call: expected a JSON object";
    return result;
  }

  CallMessage call;
  bool have_cmd = false;
  std::string cmd_problem;
  ++i;  // the opening brace
  for (;;) {
    skip_space(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    const std::size_t key_end = string_end(text, i);
    const std::string key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = key_end;
    skip_space(text, i);
    ++i;  // the colon
    skip_space(text, i);
    const std::size_t end = value_end(text, i);
    const std::string_view raw = text.substr(i, end - i);
    i = end;
    // A repeated member counts as its last occurrence, as a JSON object reader sees it.
    if (key == "id") {
      call.id_json = raw;
    } else if (key == "args") {
      call.args_json = raw;
    } else if (key == "cmd") {
      have_cmd = raw.front() == '"';
      call.cmd = have_cmd ? nlohmann::json::parse(raw).get<std::string>() : std::string();
    }
  }
  result.id_json = call.id_json;
  if (!have_cmd) {
    result.error = "malformed call: cmd must be a string";
    return result;
  }
  result.call = std::move(call);
  return result;
}

std::optional<PageMessage> split_page_message(std::string_view text) {
  constexpr std::string_view kHead = "{\"name\":";
  constexpr std::string_view kArgs = ",\"args\":";
  if (text.substr(0, kHead.size()) != kHead || text.size() < kHead.size() + 3 || text.back() != '}')
    return std::nullopt;
  const std::size_t name_begin = kHead.size();
  if (text[name_begin] != '"') return std::nullopt;
  const std::size_t name_end = string_end(text, name_begin);
  const nlohmann::json name = nlohmann::json::parse(text.substr(name_begin, name_end - name_begin), nullptr, false);
  if (!name.is_string()) return std::nullopt;
  PageMessage message;
  message.name = name.get<std::string>();
  if (name_end == text.size() - 1) return message;
  if (text.substr(name_end, kArgs.size()) != kArgs) return std::nullopt;
  message.args_begin = name_end + kArgs.size();
  if (message.args_begin >= text.size() - 1) return std::nullopt;
  message.args_size = text.size() - 1 - message.args_begin;
  return message;
}

std::string format_answer_line(std::string_view id_json, bool ok, std::string_view json_or_error) {
  std::string line = "{\"id\":";
  line += id_json;
  if (ok) {
    line += ",\"ok\":";
    line += json_or_error;
  } else {
    line += ",\"err\":";
    line += nlohmann::json(std::string(json_or_error)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  line += '}';
  return line;
}

}  // namespace corvane::calls
