// The image host's JSON reply as four records, read by strict rules: one
// object, no listed member twice, wrong types unreadable, null means absent;
// and the viewer address derived when the reply gives none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::upload {

struct CheveretoSizeInfo {
  std::string url;
};

struct CheveretoImage {
  std::string url;
  std::optional<std::string> url_viewer;
  std::optional<std::string> id_encoded;
  std::optional<CheveretoSizeInfo> medium;
  std::optional<CheveretoSizeInfo> thumb;
  // Read leniently: a text is kept, any other value ignored, as for an unlisted member.
  std::optional<std::string> delete_url;
};

struct CheveretoError {
  std::string message;
};

struct CheveretoResponse {
  std::optional<CheveretoImage> image;
  std::optional<CheveretoError> error;
};

// Real addresses and identifiers are a few hundred bytes; one past this is refused, not
// carried into the answer, the page and the history.
inline constexpr std::size_t kMaxReplyValueBytes = 8192;

// The reply text as a CheveretoResponse, or nothing when it is unreadable.
// A `medium` or `thumb` whose `url` is null reads as absent: real hosts send
// that for images smaller than the variant. A listed text member longer than
// kMaxReplyValueBytes (the error's message aside) makes the reply unreadable;
// `too_long`, when given, is then set to its name ("image.medium.url").
std::optional<CheveretoResponse> read_reply(std::string_view text, std::string* too_long = nullptr);

// scheme://host/i/ID from the upload address, with ID from `id_encoded` or
// else from the image address's last path segment; nothing when neither works.
std::optional<std::string> build_viewer_fallback(std::string_view api_url, const std::optional<std::string>& id_encoded,
                                                 std::string_view image_url);

}  // namespace corvane::upload
