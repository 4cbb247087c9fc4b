// The form names and folders are compared in when searching: Unicode case
// folding with compatibility normalisation, so "Ä", "ä" and "a" + U+0308 meet.
#pragma once

#include <string>
#include <string_view>

namespace corvane::history {

// `text` as UTF-8 (invalid bytes read as U+FFFD), folded.
std::string fold_for_search(std::string_view text);

}  // namespace corvane::history
