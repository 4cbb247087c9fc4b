// The URL Standard's basic URL parser for absolute URLs, and the URL serialiser.
#include "url/url.h"

#include "text/utf8.h"
#include "url/encoding.h"
#include "url/host.h"

namespace corvane::url {

using namespace detail;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

// "file" is tested by name because it is special yet has no default port.
bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The segment tested is already percent-encoded text, so an encoded dot has to count as a dot here
// and in the double-dot test.
bool is_single_dot(std::string_view s) { return s == "." || text::equals_ascii_nocase(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || text::equals_ascii_nocase(s, ".%2e") || text::equals_ascii_nocase(s, "%2e.") ||
         text::equals_ascii_nocase(s, "%2e%2e");
}

// Holds one parse, working by index over in_ and filling url_. run() reads the scheme and picks a
// branch; after that each stage hands the next its start index: authority or file, then path,
// query and fragment. Failure can come only from the scheme, the userinfo check, the host or the
// port; from path onwards nothing is refused. run() moves url_ out, so an instance serves one
// call.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  std::optional<Url> run() {
    std::size_t p = 0;
    if (in_.empty() || !is_ascii_alpha(in_[0])) return std::nullopt;
    while (p < in_.size() &&
           (is_ascii_alpha(in_[p]) || is_ascii_digit(in_[p]) || in_[p] == '+' || in_[p] == '-' || in_[p] == '.')) {
      ++p;
    }
    // Without a base, a text that does not start with a scheme is no URL.
    if (p >= in_.size() || in_[p] != ':') return std::nullopt;
    url_.scheme.reserve(p);
    for (std::size_t i = 0; i < p; ++i) url_.scheme.push_back(ascii_lower(in_[i]));
    // Must be set before any later stage runs: is_slash, the host rules and the query's encode set
    // all depend on it.
    special_ = is_special(url_.scheme);
    ++p;

    bool ok = true;
    if (url_.scheme == "file") {
      ok = file(p);
    } else if (special_) {
      while (p < in_.size() && is_slash(in_[p])) ++p;
      ok = authority(p);
    } else if (p < in_.size() && in_[p] == '/') {
      ++p;
      if (p < in_.size() && in_[p] == '/') {
        ok = authority(p + 1);
      } else {
        // A single slash, as in "a:/b", means a path without an authority; host stays nullopt,
        // which href() tells apart from an empty host.
        path(p, {});
      }
    } else {
      url_.has_opaque_path = true;
      opaque_path(p);
    }
    if (!ok) return std::nullopt;
    return std::move(url_);
  }

 private:
  bool is_slash(char c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_authority(char c) const { return is_slash(c) || c == '?' || c == '#'; }

  bool file(std::size_t p) {
    url_.host = "";
    if (p >= in_.size() || !is_slash(in_[p])) {
      path(p, {});
      return true;
    }
    ++p;
    if (p >= in_.size() || !is_slash(in_[p])) {
      path(p, {});
      return true;
    }
    ++p;
    std::size_t end = p;
    while (end < in_.size() && !ends_authority(in_[end])) ++end;
    const std::string_view buffer(in_.data() + p, end - p);
    if (is_windows_drive_letter(buffer)) {
      // "file://C|/x": the drive letter belongs to the path, not to the host.
      path(end, std::string(buffer));
      return true;
    }
    if (!buffer.empty()) {
      // No userinfo or port is split off for file URLs; the whole text up to the path goes to the
      // host parser.
      auto host = parse_host(buffer, false);
      if (!host) return false;
      url_.host = (*host == "localhost") ? std::string() : std::move(*host);
    }
    path_start(end);
    return true;
  }

  bool authority(std::size_t p) {
    std::size_t end = p;
    while (end < in_.size() && !ends_authority(in_[end])) ++end;
    std::string_view auth(in_.data() + p, end - p);
    // The last '@' ends the userinfo: "a@b@c" has userinfo "a@b" and host "c".
    const std::size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = auth.substr(0, at);
      auth.remove_prefix(at + 1);
      if (auth.empty()) return false;
      const std::size_t colon = userinfo.find(':');
      // The first colon splits name from password, so "u:p:q" gives password "p:q". Without a
      // colon, substr takes the whole userinfo as the name.
      append_encoded(url_.username, userinfo.substr(0, colon), kUserinfo);
      if (colon != std::string_view::npos) append_encoded(url_.password, userinfo.substr(colon + 1), kUserinfo);
    }
    if (!host_and_port(auth)) return false;
    path_start(end);
    return true;
  }

  bool host_and_port(std::string_view hostport) {
    bool in_brackets = false;
    std::size_t i = 0;
    for (; i < hostport.size(); ++i) {
      const char c = hostport[i];
      // Colons inside brackets belong to the address: "[::1]:8080" stops at index 5, leaving
      // "[::1]" as name and "8080" as digits.
      if (c == ':' && !in_brackets) break;
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
    }
    const std::string_view name = hostport.substr(0, i);
    const bool has_port = i < hostport.size();
    if (name.empty() && (special_ || has_port)) return false;
    auto host = parse_host(name, !special_);
    if (!host) return false;
    url_.host = std::move(*host);
    if (!has_port) return true;

    const std::string_view digits = hostport.substr(i + 1);
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return false;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the value small enough that the next multiplication cannot
      // overflow, however long the digits run.
      if (port > 65535) return false;
    }
    if (!digits.empty() && default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
    return true;
  }

  void path_start(std::size_t p) {
    if (special_) {
      if (p < in_.size() && is_slash(in_[p])) ++p;
      path(p, {});
      return;
    }
    if (p >= in_.size()) return;
    if (in_[p] == '?') {
      query(p + 1);
    } else if (in_[p] == '#') {
      fragment(p + 1);
    } else {
      path(in_[p] == '/' ? p + 1 : p, {});
    }
  }

  void shorten_path() {
    auto& segs = url_.path;
    if (url_.scheme == "file" && segs.size() == 1 && is_normalized_windows_drive_letter(segs[0])) return;
    if (!segs.empty()) segs.pop_back();
  }

  // Collects one segment in buffer and settles it at a slash, '?', '#' or the end. A non-empty
  // buffer on entry is the start of the first segment, as file() needs for a drive letter.
  void path(std::size_t p, std::string buffer) {
    for (;; ++p) {
      const bool eof = p >= in_.size();
      const char c = eof ? '\0' : in_[p];
      if (!eof && !is_slash(c) && c != '?' && c != '#') {
        append_encoded(buffer, c, kPath);
        continue;
      }
      const bool slash = !eof && is_slash(c);
      if (is_double_dot(buffer)) {
        shorten_path();
        // A dot segment that ends the path leaves an empty segment, which keeps the trailing
        // slash: "/a/b/.." becomes "/a/".
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) url_.path.emplace_back();
      } else {
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
        url_.path.push_back(std::move(buffer));
      }
      // The buffer may have been moved from, so it is cleared before reuse.
      buffer.clear();
      if (eof) return;
      if (c == '?') return query(p + 1);
      if (c == '#') return fragment(p + 1);
    }
  }

  void opaque_path(std::size_t p) {
    std::string& out = url_.opaque_path;
    for (; p < in_.size(); ++p) {
      const char c = in_[p];
      if (c == '?') return query(p + 1);
      if (c == '#') return fragment(p + 1);
      if (c == ' ') {
        // A space right before the query or fragment would be lost when the URL is re-parsed.
        const char next = p + 1 < in_.size() ? in_[p + 1] : '\0';
        // Only the last space of a run is encoded: "a  ?" gives "a %20".
        out += (next == '?' || next == '#') ? "%20" : " ";
      } else {
        append_encoded(out, c, kC0Control);
      }
    }
  }

  void query(std::size_t p) {
    std::string q;
    const EncodeSet set = special_ ? kSpecialQuery : kQuery;
    for (; p < in_.size(); ++p) {
      if (in_[p] == '#') {
        url_.query = std::move(q);
        return fragment(p + 1);
      }
      append_encoded(q, in_[p], set);
    }
    // Assigned even when empty, so href() keeps a bare "?".
    url_.query = std::move(q);
  }

  void fragment(std::size_t p) {
    std::string f;
    // Callers pass the index after a '#', so p is at most in_.size() and the subtraction cannot
    // wrap.
    f.reserve(in_.size() - p);
    for (; p < in_.size(); ++p) append_encoded(f, in_[p], kFragment);
    url_.fragment = std::move(f);
  }

  // Owned here because the string views taken during parsing point into it; it must not change
  // while they are in use.
  std::string in_;
  Url url_;
  bool special_ = false;
};

}  // namespace

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  // The "/." below undoes itself on parsing: segments "" and "x" are written as "a:/.//x", and
  // path() drops the dot segment again.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  // Repair comes before parsing, so the stages that encode byte by byte see only well-formed
  // UTF-8.
  if (!is_ascii(cleaned) && !text::is_valid_utf8(cleaned)) cleaned = text::repair_utf8(cleaned);
  return Parser(std::move(cleaned)).run();
}

}  // namespace corvane::url
