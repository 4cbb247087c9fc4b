// Outside JSON text made fit for nlohmann's parser, which takes a NUL byte for
// the end of the input and refuses a whole text for one number past the range
// of double. Readers that ignore members must not fail on what they ignore.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

struct WideNumber {
  std::size_t ordinal;      // which number of the text, counting from 0 in document order
  std::string_view source;  // the number as written, inside the original text
};

class JsonInput {
 public:
  // What to hand the parser: the original text, or a copy in which every
  // number past double's range reads 0e0 (its sign kept), so the parser goes
  // on and valid and invalid texts stay what they were.
  std::string_view text() const { return rewritten_ ? std::string_view(*rewritten_) : original_; }
  // The numbers so replaced, in document order; views into the original text.
  const std::vector<WideNumber>& wide_numbers() const { return wide_; }

 private:
  friend std::optional<JsonInput> prepare_json_input(std::string_view text);
  std::string_view original_;
  std::optional<std::string> rewritten_;
  std::vector<WideNumber> wide_;
};

// Nothing when `text` holds a NUL byte, which JSON allows nowhere (inside a
// string it must be escaped). The result refers to `text`; keep it alive.
std::optional<JsonInput> prepare_json_input(std::string_view text);

}  // namespace corvane::text
