#include "upload/reply_model.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "text/json_input.h"
#include "text/path_name.h"
#include "url/trim.h"
#include "url/url.h"

namespace corvane::upload {
namespace {

using nlohmann::json;

// Which record an open object is; anything not listed is skipped whole.
enum class Kind { kResponse, kImage, kMedium, kThumb, kError, kSkipped };

// The image's delete address: kept when it is a text, otherwise skipped like an
// unlisted member (it may repeat and have any type), so it never makes a reply unreadable.
constexpr int kDeleteUrl = 5;

// The state of one open object or array. Arrays are pushed as kSkipped, so `pending` and `seen`
// matter only for the listed kinds.
struct Frame {
  Kind kind;
  std::uint32_t seen = 0;  // listed members met so far, one bit each
  int pending = -1;        // listed member whose value comes next, or -1
  bool url_null = false;   // a size variant whose url was null
};

int member_index(Kind kind, const std::string& key) {
  switch (kind) {
    case Kind::kResponse:
      if (key == "image") return 0;
      if (key == "error") return 1;
      return -1;
    case Kind::kImage:
      if (key == "url") return 0;
      if (key == "url_viewer") return 1;
      if (key == "id_encoded") return 2;
      if (key == "medium") return 3;
      if (key == "thumb") return 4;
      if (key == "delete_url") return kDeleteUrl;
      return -1;
    case Kind::kMedium:
    case Kind::kThumb:
    case Kind::kError:
      return (kind == Kind::kError ? key == "message" : key == "url") ? 0 : -1;
    case Kind::kSkipped:
      return -1;
  }
  return -1;
}

// A SAX reader that fails (returns false) on the first broken rule, so the
// parser stops at once and nothing partial escapes.
class ReplyReader : public nlohmann::json_sax<json> {
 public:
  CheveretoResponse response;

  // Only string() passes a pointer; scalar() must check for kString before it touches `value`.
  bool null() override { return scalar(Scalar::kNull, nullptr); }
  bool boolean(bool) override { return scalar(Scalar::kOther, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Scalar::kOther, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Scalar::kOther, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::kOther, nullptr); }
  bool string(string_t& value) override { return scalar(Scalar::kString, &value); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.empty()) {
      if (started_) return false;
      started_ = true;
      stack_.push_back({Kind::kResponse});
      return true;
    }
    const int member = take_pending();
    if (member < 0) {
      stack_.push_back({Kind::kSkipped});
      return true;
    }
    switch (stack_.back().kind) {
      case Kind::kResponse:
        if (member == 0) {
          response.image.emplace();
          stack_.push_back({Kind::kImage});
        } else {
          response.error.emplace();
          stack_.push_back({Kind::kError});
        }
        return true;
      case Kind::kImage:
        if (member == kDeleteUrl) {
          stack_.push_back({Kind::kSkipped});
          return true;
        }
        if (member == 3 || member == 4) {
          (member == 3 ? response.image->medium : response.image->thumb).emplace();
          stack_.push_back({member == 3 ? Kind::kMedium : Kind::kThumb});
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  bool key(string_t& name) override {
    Frame& f = stack_.back();
    if (f.kind == Kind::kSkipped) return true;
    const int member = member_index(f.kind, name);
    if (member >= 0 && !(f.kind == Kind::kImage && member == kDeleteUrl)) {
      const std::uint32_t bit = 1u << member;
      if (f.seen & bit) return false;
      f.seen |= bit;
    }
    f.pending = member;
    return true;
  }

  bool end_object() override {
    const Frame f = stack_.back();
    stack_.pop_back();
    switch (f.kind) {
      case Kind::kImage:
      case Kind::kError:
        return (f.seen & 1u) != 0;  // the image's url, the error's message
      case Kind::kMedium:
      case Kind::kThumb:
        if ((f.seen & 1u) == 0) return false;
        if (f.url_null) (f.kind == Kind::kMedium ? response.image->medium : response.image->thumb).reset();
        return true;
      default:
        return true;
    }
  }

  bool start_array(std::size_t) override {
    if (stack_.empty()) return false;
    const int member = take_pending();
    if (member >= 0 && !(stack_.back().kind == Kind::kImage && member == kDeleteUrl)) return false;
    stack_.push_back({Kind::kSkipped});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Scalar { kNull, kString, kOther };

  // The listed member the coming value belongs to (and forgets it), or -1.
  int take_pending() {
    Frame& f = stack_.back();
    if (f.kind == Kind::kSkipped) return -1;
    const int member = f.pending;
    f.pending = -1;
    return member;
  }

  bool scalar(Scalar type, std::string* value) {
    if (stack_.empty()) return false;  // the reply must be an object
    const int member = take_pending();
    if (member < 0) return true;
    Frame& f = stack_.back();
    if (type == Scalar::kString && f.kind != Kind::kError && value->size() > kMaxReplyValueBytes) {
      // A delete address is optional: one no real host would send is dropped, the reply still read.
      if (f.kind == Kind::kImage && member == kDeleteUrl) return true;
      too_long = member_name(f.kind, member);
      return false;
    }
    switch (f.kind) {
      case Kind::kResponse:
        return type == Scalar::kNull;
      case Kind::kImage: {
        CheveretoImage& image = *response.image;
        if (member == 0) {
          if (type != Scalar::kString) return false;
          image.url = std::move(*value);
          return true;
        }
        if (member == kDeleteUrl) {
          if (type == Scalar::kString) image.delete_url = std::move(*value);
          return true;
        }
        if (member == 1 || member == 2) {
          if (type == Scalar::kNull) return true;
          if (type != Scalar::kString) return false;
          (member == 1 ? image.url_viewer : image.id_encoded) = std::move(*value);
          return true;
        }
        return type == Scalar::kNull;  // medium, thumb
      }
      case Kind::kMedium:
      case Kind::kThumb:
        if (type == Scalar::kNull) {
          f.url_null = true;
          return true;
        }
        if (type != Scalar::kString) return false;
        (f.kind == Kind::kMedium ? response.image->medium : response.image->thumb)->url = std::move(*value);
        return true;
      case Kind::kError:
        if (type != Scalar::kString) return false;
        response.error->message = std::move(*value);
        return true;
      case Kind::kSkipped:
        return true;
    }
    return false;
  }

  static const char* member_name(Kind kind, int member) {
    static constexpr const char* kImage[] = {"image.url", "image.url_viewer", "image.id_encoded"};
    if (kind == Kind::kMedium) return "image.medium.url";
    if (kind == Kind::kThumb) return "image.thumb.url";
    return member >= 0 && member < 3 ? kImage[member] : "image";
  }

  std::vector<Frame> stack_;
  bool started_ = false;

 public:
  const char* too_long = nullptr;  // the listed member found past the limit
};

std::string trimmed(std::string_view text) { return std::string(url::trim_unicode_whitespace(text)); }

// Takes the last path segment, trimmed and without its extension, as the id. Gives nothing when
// the address does not parse, has no path segments, or leaves an empty name.
std::optional<std::string> identifier_from_image_url(std::string_view image_url) {
  const std::optional<url::Url> parsed = url::parse(url::trim_unicode_whitespace(image_url));
  if (!parsed || parsed->has_opaque_path || parsed->path.empty()) return std::nullopt;
  const std::string segment = trimmed(parsed->path.back());
  if (segment.empty()) return std::nullopt;
  std::string stem = trimmed(text::strip_extension(segment));
  const std::string_view view = stem;
  // Drops the marker of a size variant, one at most: a stem of cat.md becomes cat, and cat.th.md
  // becomes cat.th. A stem that is only .md ends up empty and is refused next.
  if (view.ends_with(".md") || view.ends_with(".th")) stem.resize(stem.size() - 3);
  if (stem.empty()) return std::nullopt;
  return stem;
}

}  // namespace

std::optional<CheveretoResponse> read_reply(std::string_view text, std::string* too_long) {
  // The JSON parser would skip a byte-order mark; the reply format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // No listed member is a number, so a number too wide for double only matters
  // to the parser, which would refuse the whole reply over an ignored member.
  const std::optional<text::JsonInput> input = text::prepare_json_input(text);
  if (!input) return std::nullopt;
  const std::string_view json_text = input->text();
  ReplyReader reader;
  const bool ok =
      json::sax_parse(json_text.begin(), json_text.end(), &reader, json::input_format_t::json, /*strict=*/true);
  if (!ok) {
    if (too_long && reader.too_long) *too_long = reader.too_long;
    return std::nullopt;
  }
  return std::move(reader.response);
}

std::optional<std::string> build_viewer_fallback(std::string_view api_url, const std::optional<std::string>& id_encoded,
                                                 std::string_view image_url) {
  std::optional<std::string> id;
  if (id_encoded) {
    std::string t = trimmed(*id_encoded);
    if (!t.empty()) id = std::move(t);
  }
  if (!id) id = identifier_from_image_url(image_url);
  if (!id) return std::nullopt;
  const std::optional<url::Url> api = url::parse(url::trim_unicode_whitespace(api_url));
  if (!api || !api->host || api->host->empty()) return std::nullopt;
  return api->scheme + "://" + *api->host + "/i/" + *id;
}

}  // namespace corvane::upload
