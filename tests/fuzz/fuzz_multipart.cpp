// The form's head and tail read back as a multipart reader reads them: header
// lines end only at CRLF, so a quoted file name may hold no line break, and its
// quoted form must give back exactly the name that was written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "property.h"
#include "upload/multipart_body.h"

namespace {

using corvane::upload::MultipartLayout;

// The text of a quoted-string that starts at `s[0] == '"'`, with its escapes
// undone, and what follows its closing quote; nothing when it never closes.
std::optional<std::pair<std::string, std::string_view>> read_quoted(std::string_view s) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      return std::make_pair(out, s.substr(i + 1));
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

// One part: its header lines and its body, split at the first blank line.
struct Part {
  std::vector<std::string_view> headers;
  std::string_view body;
};

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

Part read_part(std::string_view text) {
  const std::size_t blank = text.find("\r\n\r\n");
  CORVANE_REQUIRE(blank != std::string_view::npos, "every part has a blank line after its headers");
  Part p;
  p.headers = split(text.substr(0, blank), "\r\n");
  p.body = text.substr(blank + 4);
  for (std::string_view h : p.headers) {
    CORVANE_REQUIRE(h.find('\r') == std::string_view::npos && h.find('\n') == std::string_view::npos,
                    "a header line holds no bare CR or LF");
  }
  return p;
}

// The value of a text field: the part's body (the CRLF before the next delimiter belongs to it).
void check_text_part(std::string_view part, std::string_view name, std::string_view value) {
  const Part p = read_part(part);
  CORVANE_REQUIRE(p.headers.size() == 1, "a text field has one header line");
  CORVANE_REQUIRE(p.headers[0] == std::string("Content-Disposition: form-data; name=\"") + std::string(name) + "\"",
                  "a text field's header names it");
  CORVANE_REQUIRE(p.body == value, "a text field holds its value");
}

}  // namespace

// Input: key, file name and album id separated by NUL bytes (a file name holds none);
// a missing third piece means no album.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> pieces =
      split(std::string_view(reinterpret_cast<const char*>(data), size), std::string_view("\0", 1));
  if (pieces.size() < 2) return 0;
  const std::string_view key = pieces[0];
  const std::string_view file_name = pieces[1];
  std::optional<std::string> album;
  if (pieces.size() >= 3) album = std::string(pieces[2]);

  const std::string boundary = corvane::upload::random_boundary();
  const std::string delimiter = "--" + boundary;
  // Values that hold the delimiter are out of reach: the boundary is fresh random for each form.
  for (std::string_view piece : pieces) {
    if (piece.find(delimiter) != std::string_view::npos) return 0;
  }

  const MultipartLayout layout = corvane::upload::make_layout(boundary, key, file_name, album);
  const std::string body = layout.head + "FILE" + layout.tail;
  CORVANE_REQUIRE(body.starts_with(delimiter + "\r\n"), "the body opens with the delimiter");
  CORVANE_REQUIRE(body.ends_with("\r\n" + delimiter + "--\r\n"), "the body ends with the closing delimiter");

  // Parts as a reader finds them: between "CRLF--boundary" lines.
  const std::string inner = body.substr(delimiter.size() + 2, body.size() - delimiter.size() * 2 - 8);
  const std::vector<std::string_view> parts = split(inner, "\r\n" + delimiter + "\r\n");
  CORVANE_REQUIRE(parts.size() == (album ? 4u : 3u), "exactly the fields that were written");

  check_text_part(parts[0], "key", key);
  check_text_part(parts[1], "format", "json");

  const Part source = read_part(parts[2]);
  CORVANE_REQUIRE(source.headers.size() == 1, "the file part has one header line and no content type");
  constexpr std::string_view kStart = "Content-Disposition: form-data; name=\"source\"; filename=";
  CORVANE_REQUIRE(source.headers[0].starts_with(kStart), "the file part's header names the field");
  const auto quoted = read_quoted(source.headers[0].substr(kStart.size()));
  CORVANE_REQUIRE(quoted.has_value(), "the file name's quoted form closes");
  CORVANE_REQUIRE(quoted->second.empty(), "nothing of the file name is left after its closing quote");
  const std::string& name_read = quoted->first;

  // Line breaks cannot stay in a header; everything else reads back exactly.
  std::string expected;
  for (char c : file_name) {
    if (c == '\r')
      expected += "%0D";
    else if (c == '\n')
      expected += "%0A";
    else
      expected += c;
  }
  CORVANE_REQUIRE(name_read == expected, "the file name reads back as it was given");
  CORVANE_REQUIRE(source.body == "FILE", "the file's bytes sit in its part");

  if (album) check_text_part(parts[3], "album_id", *album);
  return 0;
}
