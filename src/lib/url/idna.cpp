// Domain to ASCII: UTS #46 through ICU, with the URL Standard's flags and checks.
#include <unicode/uidna.h>

#include <memory>
#include <string>

#include "url/encoding.h"
#include "url/host.h"
#include "url/url.h"

namespace corvane::url {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// ICU always checks hyphens and DNS lengths; the Standard turns CheckHyphens and VerifyDnsLength
// off, so those findings are not errors here.
constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::optional<std::string> icu_to_ascii(std::string_view domain) {
  std::uint32_t options =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  UErrorCode status = U_ZERO_ERROR;
  IdnaPtr idna(uidna_openUTS46(options, &status));
  if (U_FAILURE(status) || !idna) return std::nullopt;

  const std::uint32_t ignored = kHyphenErrors | kLengthErrors;
  // Punycode grows short non-ASCII labels; one retry with the size ICU asks for covers the rest.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 8)) return std::nullopt;
  std::optional<std::string> result;
  if (text::is_ascii(domain)) {
    // ASCII names are only lower-cased, "xn--" labels included, as browsers do; ICU stays off the common path.
    result = text::ascii_lower(domain);
  } else {
    result = icu_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result) {
    if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace corvane::url
