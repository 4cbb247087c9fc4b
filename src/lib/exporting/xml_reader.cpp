/*
 * Checks XML as it arrives: feed appends bytes to a buffer, and parse consumes each complete piece
 * of markup or text and leaves an unfinished tail for the next call. Markup is sorted by its
 * opening characters, and element tags go on to tag; text is decoded before the handler gets it.
 * The stack of open element names links these steps, pairing end tags with start tags and telling
 * text inside the root from text outside. The first failure is kept and returned by later calls. A
 * document that stops too early is only noticed in finish.
 */
#include "exporting/xml_reader.h"

#include <algorithm>
#include <cstdint>

#include "text/ascii.h"
#include "text/utf8.h"

namespace corvane::exporting::detail {

namespace {

// Limits a piece that is still unfinished: past 1 MiB (1 << 20 bytes) parse gives up instead of
// letting the buffer grow with the input.
constexpr std::size_t kMaxMarkup = 1 << 20;  // far above any tag the writer makes

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up pass as parts of multi-byte characters; whether they form valid UTF-8 is not
// decided here.
bool is_name_start(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Leaves out the surrogates 0xD800 to 0xDFFF, 0xFFFE, 0xFFFF, and the control characters below
// 0x20 except tab, line feed and carriage return.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at the start of `s` holding an XML
// character; 0 when there is none, -1 when `s` ends inside one that may yet be whole.
int char_length(std::string_view s) {
  // Reads the first byte without a check, so `s` must not be empty; the callers loop only while
  // bytes remain.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_xml_char(b0) ? 1 : 0;
  int len;
  std::uint32_t c;
  std::uint32_t min;
  // The lead byte gives the length, the top bits of the value and the smallest value that needs
  // this length. For C3 A4 that is 2 bytes, c = 3 and min = 0x80; the second byte then makes (3 <<
  // 6) | 0x24 = 0xE4.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (c < min || !is_xml_char(c)) return 0;
  return len;
}


// Appends the text of `s` to `out` with references resolved; checks every character.
std::optional<std::string> decode(std::string_view s, std::string& out, bool in_attribute) {
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '<' && in_attribute) return std::string("\"<\" in an attribute value");
    if (c == '&') {
      const auto semi = s.find(';', i);
      if (semi == std::string_view::npos) return std::string("a reference without \";\"");
      const std::string_view ref = s.substr(i + 1, semi - i - 1);
      if (ref == "amp") {
        out += '&';
      } else if (ref == "lt") {
        out += '<';
      } else if (ref == "gt") {
        out += '>';
      } else if (ref == "quot") {
        out += '"';
      } else if (ref == "apos") {
        out += '\'';
      } else if (ref.size() >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        // Eight digits are the most that cannot overflow 32 bits in either base: FFFFFFFF just
        // fits, and 99999999 is far smaller.
        if (digits.empty() || digits.size() > 8) return "a bad character reference &" + std::string(ref) + ";";
        std::uint32_t code = 0;
        for (char d : digits) {
          const int v = hex ? text::hex_value(d) : (text::is_ascii_digit(d) ? d - '0' : -1);
          if (v < 0) return "a bad character reference &" + std::string(ref) + ";";
          // For "&#x41;" the digits give 4 and then 4 * 16 + 1 = 65, the letter A.
          code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
        if (!is_xml_char(code)) return "a reference to a character XML forbids &" + std::string(ref) + ";";
        text::append_utf8(out, static_cast<char32_t>(code));
      } else {
        return "an unknown entity &" + std::string(ref) + ";";
      }
      i = semi + 1;
      continue;
    }
    const int len = char_length(s.substr(i));
    // An incomplete character (-1) is an error here as well, because parse holds back one that the
    // next piece might complete.
    if (len <= 0) return std::string("a byte that is not an XML character");
    out.append(s.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return std::nullopt;
}

std::optional<std::string> check_chars(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const int len = char_length(s.substr(i));
    if (len <= 0) return std::string("a byte that is not an XML character");
    i += static_cast<std::size_t>(len);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> XmlReader::feed(std::string_view data) {
  if (!failure_.empty()) return failure_;
  pending_.append(data);
  return parse(false);
}

// Parses the held-back tail as final input, so what feed would have waited on is now judged as it
// stands. An open element or a missing root is then an error.
std::optional<std::string> XmlReader::finish() {
  if (!failure_.empty()) return failure_;
  if (auto err = parse(true)) return err;
  if (!open_.empty()) return failure_ = "cut short inside <" + open_.back() + ">";
  if (!seen_root_) return failure_ = "no root element";
  return std::nullopt;
}

// `p` moves only past accepted pieces, and the buffer is trimmed after the loop, because `rest`
// and the views made from it point into it. A handler must therefore copy whatever it wants to
// keep beyond its call.
std::optional<std::string> XmlReader::parse(bool at_end) {
  std::size_t p = 0;
  auto fail = [&](const std::string& what) {
    failure_ = what + " (line " + std::to_string(line_) + ")";
    return std::optional<std::string>(failure_);
  };
  while (p < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(p);
    if (rest[0] == '<') {
      std::size_t end = std::string_view::npos;  // one past the markup's last byte
      if (rest.starts_with("<?")) {
        const auto q = rest.find("?>");
        if (q != std::string_view::npos) end = q + 2;
      } else if (rest.starts_with("<!--")) {
        // Searching from 4 keeps the opening dashes from counting as closing ones, so "<!-->" is
        // still unfinished.
        const auto q = rest.find("-->", 4);
        if (q != std::string_view::npos) end = q + 3;
      } else if (rest.starts_with("<![CDATA[")) {
        const auto q = rest.find("]]>", 9);
        // A CDATA section ends at the first "]]>", whatever quotes or angle brackets stand before
        // it.
        if (q != std::string_view::npos) end = q + 3;
      } else if (rest.size() >= 9 || !std::string_view("<![CDATA[").starts_with(rest)) {
        // A tail that is still a prefix of "<![CDATA[" stays undecided until more bytes come. In
        // other markup a ">" inside quotes does not count: <a b="x>y"> ends at its last character.
        char quote = 0;
        for (std::size_t i = 1; i < rest.size(); ++i) {
          if (quote) {
            if (rest[i] == quote) quote = 0;
          } else if (rest[i] == '"' || rest[i] == '\'') {
            quote = rest[i];
          } else if (rest[i] == '>') {
            end = i + 1;
            break;
          }
        }
      }
      if (end == std::string_view::npos) {
        if (at_end) return fail("cut short inside markup");
        if (rest.size() > kMaxMarkup) return fail("markup too long");
        break;
      }
      // Counted before the check, so a fault is reported with the line on which its markup ends.
      line_ += static_cast<std::size_t>(std::count(rest.begin(), rest.begin() + static_cast<long>(end), '\n'));
      if (auto err = markup(rest.substr(0, end))) return fail(*err);
      seen_anything_ = true;
      p += end;
      continue;
    }
    std::size_t take = rest.find('<');
    if (take == std::string_view::npos) {
      take = rest.size();
      if (!at_end) {
        // Hold back what may continue in the next piece: a reference, a character,
        // or the start of "]]>".
        const auto amp = rest.rfind('&');
        // For "x &am" `take` becomes 2: "x " is handled now, and "&am" waits for its semicolon.
        if (amp != std::string_view::npos && rest.find(';', amp) == std::string_view::npos) take = amp;
        // Steps back over up to three continuation bytes to a lead byte and holds that whole
        // character back. A complete one is held too and simply comes out with the next piece.
        std::size_t k = take;
        while (k > 0 && take - k < 3 && (static_cast<unsigned char>(rest[k - 1]) & 0xC0) == 0x80) --k;
        if (k > 0 && (static_cast<unsigned char>(rest[k - 1]) & 0xC0) == 0xC0) take = k - 1;
        // Without this, "]]" at the end of one piece and ">" at the start of the next would slip
        // past the search in char_data.
        for (int held = 0; held < 2 && take > 0 && rest[take - 1] == ']'; ++held) --take;
        // Everything left is held back; going round again would make no progress.
        if (take == 0) {
          if (rest.size() > kMaxMarkup) return fail("a reference too long");
          break;
        }
      }
    }
    const std::string_view text = rest.substr(0, take);
    line_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (auto err = char_data(text)) return fail(*err);
    seen_anything_ = true;
    p += take;
  }
  pending_.erase(0, p);
  return std::nullopt;
}

std::optional<std::string> XmlReader::char_data(std::string_view s) {
  // Tested on the raw text, before references are resolved, so "]]&gt;" is allowed.
  if (s.find("]]>") != std::string_view::npos) return std::string("\"]]>\" in text");
  if (open_.empty()) {
    if (!std::all_of(s.begin(), s.end(), is_space)) return std::string("text outside the root element");
    return std::nullopt;
  }
  decoded_.clear();
  if (auto err = decode(s, decoded_, false)) return err;
  return handler_ ? handler_->text(decoded_) : std::nullopt;
}

// Takes one complete piece including its delimiters, which is why fixed lengths can be cut off: 7
// for "<!--" and "-->", 12 for "<![CDATA[" and "]]>".
std::optional<std::string> XmlReader::markup(std::string_view m) {
  if (m.starts_with("<?")) {
    const std::string_view body = m.substr(2, m.size() - 4);
    std::size_t n = 0;
    while (n < body.size() && is_name_char(body[n])) ++n;
    if (n == 0) return std::string("a processing instruction without a name");
    std::string target(body.substr(0, n));
    std::transform(target.begin(), target.end(), target.begin(), [](char c) { return static_cast<char>(c | 0x20); });
    // Setting bit 0x20 lowers ASCII letters, so "XML" or "Xml" is refused wherever it stands, and
    // "xml" is refused once anything came before it, even white space.
    if (target == "xml" && (seen_anything_ || body.substr(0, n) != "xml")) {
      return std::string("an XML declaration that is not at the start");
    }
    return check_chars(body);
  }
  if (m.starts_with("<!--")) {
    const std::string_view body = m.substr(4, m.size() - 7);
    if (body.find("--") != std::string_view::npos || body.ends_with("-")) return std::string("\"--\" in a comment");
    return check_chars(body);
  }
  if (m.starts_with("<![CDATA[")) {
    if (open_.empty()) return std::string("text outside the root element");
    const std::string_view body = m.substr(9, m.size() - 12);
    if (auto err = check_chars(body)) return err;
    return handler_ ? handler_->text(body) : std::nullopt;
  }
  // With document type declarations refused, no entity can be defined, and decode needs to know
  // only the five built-in ones.
  if (m.starts_with("<!")) return std::string("a declaration the workbook never holds");
  return tag(m.substr(1, m.size() - 2));
}

std::optional<std::string> XmlReader::tag(std::string_view m) {
  if (!m.empty() && m[0] == '/') {
    std::string_view name = m.substr(1);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    // End tags must match the innermost open element, byte for byte.
    if (open_.empty() || open_.back() != name) {
      return "</" + std::string(name) + "> does not close " + (open_.empty() ? "anything" : "<" + open_.back() + ">");
    }
    open_.pop_back();
    if (open_.empty()) root_done_ = true;
    return handler_ ? handler_->end(name) : std::nullopt;
  }
  if (root_done_) return std::string("an element after the root element");
  const bool empty = !m.empty() && m.back() == '/';
  if (empty) m.remove_suffix(1);
  std::size_t i = 0;
  if (i >= m.size() || !is_name_start(m[i])) return std::string("an element without a name");
  while (i < m.size() && is_name_char(m[i])) ++i;
  const std::string_view name = m.substr(0, i);
  if (auto err = check_chars(name)) return err;
  attributes_.clear();
  while (i < m.size()) {
    // If no space was skipped since the last value, the attributes touch, as in a="1"b="2", and
    // the tag is refused.
    const std::size_t before = i;
    while (i < m.size() && is_space(m[i])) ++i;
    if (i == m.size()) break;
    if (i == before || !is_name_start(m[i])) return "a malformed attribute in <" + std::string(name) + ">";
    const std::size_t a = i;
    while (i < m.size() && is_name_char(m[i])) ++i;
    XmlAttribute attr{std::string(m.substr(a, i - a)), {}};
    while (i < m.size() && is_space(m[i])) ++i;
    if (i == m.size() || m[i] != '=') return "an attribute without a value in <" + std::string(name) + ">";
    ++i;
    while (i < m.size() && is_space(m[i])) ++i;
    if (i == m.size() || (m[i] != '"' && m[i] != '\'')) return "an unquoted attribute in <" + std::string(name) + ">";
    const char quote = m[i++];
    const auto close = m.find(quote, i);
    if (close == std::string_view::npos) return "an unclosed attribute in <" + std::string(name) + ">";
    if (auto err = decode(m.substr(i, close - i), attr.value, true)) return err;
    i = close + 1;
    // Compares names after each value is read, so a repeated name fails before the handler sees
    // the element.
    for (const XmlAttribute& seen : attributes_) {
      if (seen.name == attr.name) return "attribute " + attr.name + " twice in <" + std::string(name) + ">";
    }
    attributes_.push_back(std::move(attr));
  }
  seen_root_ = true;
  if (handler_) {
    if (auto err = handler_->start(name, attributes_)) return err;
  }
  // An empty element is reported as a start and an end at once and never enters the stack. With
  // the stack empty it was the root itself.
  if (empty) {
    if (open_.empty()) root_done_ = true;
    return handler_ ? handler_->end(name) : std::nullopt;
  }
  // Stored as a copy, since `name` points into the buffer that parse trims.
  open_.emplace_back(name);
  return std::nullopt;
}

}  // namespace corvane::exporting::detail
