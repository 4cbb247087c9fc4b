/*
 * Folds text through ICU's NFKC case folding, so that even the ligature "ﬁ" meets "fi", and falls
 * back to ASCII lowercasing when ICU reports an error.
 */
#include "history/search_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "text/ascii.h"

namespace corvane::history {

std::string fold_for_search(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance; it must not be deleted.
  const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return text::ascii_lower(text);
  icu::UnicodeString folded = folding->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
  if (U_FAILURE(status)) return text::ascii_lower(text);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

}  // namespace corvane::history
