#include "text/json_input.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>

namespace corvane::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of the JSON number starting at `i` (a '-' or a digit), read greedily as
// a JSON lexer does, or `i` when what starts there is no complete number.
std::size_t number_end(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  std::size_t j = i;
  if (s[j] == '-') ++j;
  if (j >= n || !is_digit(s[j])) return i;
  if (s[j] == '0') {
    ++j;
  } else {
    while (j < n && is_digit(s[j])) ++j;
  }
  if (j < n && s[j] == '.') {
    ++j;
    if (j >= n || !is_digit(s[j])) return i;
    while (j < n && is_digit(s[j])) ++j;
  }
  if (j < n && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j >= n || !is_digit(s[j])) return i;
    while (j < n && is_digit(s[j])) ++j;
  }
  return j;
}

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// True when the number, read as a double the way the parser reads it, is infinite.
bool overflows_double(std::string_view number) {
  const bool has_exponent = number.find_first_of("eE") != std::string_view::npos;
  // Below 309 digits before any point a plain number always fits.
  if (!has_exponent && number.size() < 309) return false;
  const std::string copy(number);
  const locale_t loc = c_locale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  return std::isinf(strtod_l(copy.c_str(), nullptr, loc));
}

// Past the closing quote of the string starting at `i`; npos for a NUL inside.
std::size_t string_end(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  for (++i; i < n; ++i) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\0') return std::string_view::npos;
    if (c == '\\') {
      if (i + 1 < n && s[i + 1] == '\0') return std::string_view::npos;
      ++i;
    }
  }
  return n;
}

}  // namespace

std::optional<JsonInput> prepare_json_input(std::string_view text) {
  JsonInput input;
  input.original_ = text;
  std::size_t ordinal = 0;
  std::size_t copied = 0;  // how much of `text` the rewritten copy holds
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '\0') return std::nullopt;
    if (c == '"') {
      i = string_end(text, i);
      if (i == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    const std::size_t end = number_end(text, i);
    if (end == i) {
      ++i;
      continue;
    }
    const std::string_view number = text.substr(i, end - i);
    if (overflows_double(number)) {
      if (!input.rewritten_) input.rewritten_.emplace().reserve(n);
      std::string& out = *input.rewritten_;
      out.append(text, copied, i - copied);
      // The sign stays, so "--1e400" is as broken as before.
      if (c == '-') out.push_back('-');
      out.append("0e0");
      copied = end;
      input.wide_.push_back({ordinal, number});
    }
    ++ordinal;
    i = end;
  }
  if (input.rewritten_) input.rewritten_->append(text, copied, n - copied);
  return input;
}

}  // namespace corvane::text
