// Reading a text/uri-list (RFC 2483): one URI a line, CRLF or LF, lines
// starting with "#" are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

std::vector<std::string> parse_uri_list(std::string_view text);

}  // namespace corvane::shell
