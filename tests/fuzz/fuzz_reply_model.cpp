// The host's reply reader against nlohmann's own reading of the same bytes:
// a reply it accepts is one whole JSON document, and the records it fills hold
// exactly what that document says.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "property.h"
#include "text/json_input.h"
#include "text/utf8.h"
#include "upload/reply_model.h"

namespace {

using corvane::upload::CheveretoResponse;
using nlohmann::json;

// The member as a listed record reads it: null and absence are the same.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void check_optional_text(const std::optional<std::string>& got, const json& object, const char* key) {
  const json* m = member(object, key);
  CORVANE_REQUIRE(got.has_value() == (m != nullptr), "optional text present exactly when the reply has it");
  if (m) CORVANE_REQUIRE(m->is_string() && *got == m->get<std::string>(), "optional text as the reply has it");
}

void check_variant(const std::optional<corvane::upload::CheveretoSizeInfo>& got, const json& image, const char* key) {
  const json* v = member(image, key);
  const json* url = v ? member(*v, "url") : nullptr;
  CORVANE_REQUIRE(got.has_value() == (url != nullptr), "size variant present exactly when it has a url");
  if (got) CORVANE_REQUIRE(url->is_string() && got->url == url->get<std::string>(), "variant url as sent");
}

void check_against_document(const CheveretoResponse& r, const json& doc) {
  CORVANE_REQUIRE(doc.is_object(), "an accepted reply is an object");
  const json* image = member(doc, "image");
  CORVANE_REQUIRE(r.image.has_value() == (image != nullptr), "image present exactly when the reply has one");
  if (r.image) {
    CORVANE_REQUIRE(image->is_object(), "image is an object");
    const json* url = member(*image, "url");
    CORVANE_REQUIRE(url && url->is_string() && r.image->url == url->get<std::string>(), "image url as sent");
    check_optional_text(r.image->url_viewer, *image, "url_viewer");
    check_optional_text(r.image->id_encoded, *image, "id_encoded");
    check_variant(r.image->medium, *image, "medium");
    check_variant(r.image->thumb, *image, "thumb");
    CORVANE_REQUIRE(corvane::text::is_valid_utf8(r.image->url), "image url is UTF-8");
  }
  const json* error = member(doc, "error");
  CORVANE_REQUIRE(r.error.has_value() == (error != nullptr), "error present exactly when the reply has one");
  if (r.error) {
    const json* message = member(*error, "message");
    CORVANE_REQUIRE(message && message->is_string() && r.error->message == message->get<std::string>(),
                    "error message as sent");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reply = corvane::upload::read_reply(text);
  if (!reply) return 0;

  // A raw NUL is never part of a JSON text, so nothing may follow the value hidden behind one.
  CORVANE_REQUIRE(text.find('\0') == std::string_view::npos, "a reply with a NUL byte was accepted");
  // The reference reading makes the same pass as the reader: a number past double's range is 0.
  const auto input = corvane::text::prepare_json_input(text);
  CORVANE_REQUIRE(input.has_value(), "an accepted reply passes the input check");
  const json doc = json::parse(input->text(), nullptr, /*allow_exceptions=*/false);
  CORVANE_REQUIRE(!doc.is_discarded(), "an accepted reply is valid JSON");
  check_against_document(*reply, doc);

  if (reply->image) {
    const auto fits = [](const std::string& v) { return v.size() <= corvane::upload::kMaxReplyValueBytes; };
    const auto& image = *reply->image;
    CORVANE_REQUIRE(fits(image.url) && fits(image.url_viewer.value_or("")) && fits(image.id_encoded.value_or("")) &&
                        fits(image.medium ? image.medium->url : "") && fits(image.thumb ? image.thumb->url : ""),
                    "an accepted reply's addresses are within the limit");
    (void)corvane::upload::build_viewer_fallback("https://api.corvane.example/api/1/upload", reply->image->id_encoded,
                                                 reply->image->url);
  }
  return 0;
}
