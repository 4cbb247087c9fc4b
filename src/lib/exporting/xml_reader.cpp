/*
 * Pushes pieces of a part through one expat parser, whose callbacks record the open elements and
 * pass events on to the handler, if there is one. The callbacks cannot return a status, so a fault
 * goes into the shared Parser state, stops expat and is returned by the parse call in progress.
 * That first fault also answers every later call. Input that merely stops early is found only by
 * finish, which tells expat that no more follows.
 */
#include "exporting/xml_reader.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <optional>

namespace corvane::exporting::detail {

// Expat holds this object's address as user data, so it must not move while the parser lives; the
// reader keeps it on the heap.
struct XmlReader::Parser {
  XML_Parser xml = nullptr;
  XmlHandler* handler = nullptr;
  std::vector<std::string> open;  // the elements not yet closed, outermost first
  std::vector<XmlAttribute> attributes;
  bool seen_root = false;
  std::optional<Error> failure;  // the first fault, once there is one

  ~Parser() {
    if (xml) XML_ParserFree(xml);
  }

  // Ends the reading with `what` at the current line.
  void stop(const Error& what) {
    // Expat may still make a callback after being stopped, such as the end of an empty element,
    // and that must not replace the first fault.
    if (failure) return;
    failure = make_error(what.kind, what.text + " (line " + std::to_string(XML_GetCurrentLineNumber(xml)) + ")");
    XML_StopParser(xml, XML_FALSE);
  }
};

namespace {

using Parser = XmlReader::Parser;

// The gaps leave out control characters other than tab, line feed and carriage return, the
// surrogates, and U+FFFE and U+FFFF.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the UTF-8 text at `s` starts with a character XML allows (a sequence cut short counts as one).
bool starts_with_xml_char(std::string_view s) {
  if (s.empty()) return true;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_xml_char(b0);
  int len;
  std::uint32_t c;
  // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return true;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  return c >= min && is_xml_char(c);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto& p = *static_cast<Parser*>(data);
  p.seen_root = true;
  // No exception may unwind through expat's C code, so each callback turns it into a fault.
  try {
    p.open.emplace_back(name);
    if (!p.handler) return;
    p.attributes.clear();
    // Expat passes names and values alternately, ended by a null pointer.
    for (const XML_Char** a = atts; *a; a += 2) p.attributes.push_back(XmlAttribute{a[0], a[1]});
    if (auto handled = p.handler->start(name, p.attributes); !handled) p.stop(handled.error());
  } catch (...) {
    p.stop(make_error(ErrorKind::internal, "out of memory"));
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto& p = *static_cast<Parser*>(data);
  // Expat has already matched the end tag with its start tag, so the innermost name is the right
  // one.
  if (!p.open.empty()) p.open.pop_back();
  if (!p.handler) return;
  try {
    if (auto handled = p.handler->end(name); !handled) p.stop(handled.error());
  } catch (...) {
    p.stop(make_error(ErrorKind::internal, "out of memory"));
  }
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& p = *static_cast<Parser*>(data);
  if (!p.handler) return;
  try {
    if (auto handled = p.handler->text(std::string_view(s, static_cast<std::size_t>(len))); !handled)
      p.stop(handled.error());
  } catch (...) {
    p.stop(make_error(ErrorKind::internal, "out of memory"));
  }
}

// A document type may declare entities; no part of a workbook has one.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Parser*>(data)->stop(make_error(ErrorKind::local_file, "a declaration the workbook never holds"));
}

// Expat's own texts, with the two the writer's faults most often meet put plainly.
std::string describe(const Parser& p) {
  const XML_Error code = XML_GetErrorCode(p.xml);
  const std::string line = " (line " + std::to_string(XML_GetCurrentLineNumber(p.xml)) + ")";
  switch (code) {
    // Expat uses this code for plain syntax faults too, so the byte at the fault decides whether
    // the clearer text applies.
    case XML_ERROR_INVALID_TOKEN: {
      int offset = 0;
      int size = 0;
      const char* context = XML_GetInputContext(p.xml, &offset, &size);
      if (context && offset >= 0 && offset < size &&
          !starts_with_xml_char(std::string_view(context + offset, static_cast<std::size_t>(size - offset))))
        return "a byte that is not an XML character" + line;
      break;
    }
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      return "cut short inside markup" + line;
    default:
      break;
  }
  return std::string(XML_ErrorString(code)) + line;
}

}  // namespace

XmlReader::XmlReader(XmlHandler* handler) : parser_(std::make_unique<Parser>()) {
  parser_->handler = handler;
  // The writer writes UTF-8; anything else in a part is a fault.
  parser_->xml = XML_ParserCreate("UTF-8");
  if (!parser_->xml) throw std::bad_alloc();
  XML_SetUserData(parser_->xml, parser_.get());
  XML_SetElementHandler(parser_->xml, on_start, on_end);
  XML_SetCharacterDataHandler(parser_->xml, on_text);
  XML_SetStartDoctypeDeclHandler(parser_->xml, on_doctype);
}

// Defined here because unique_ptr needs the complete Parser to delete it.
XmlReader::~XmlReader() = default;

Status XmlReader::parse(std::string_view data, bool at_end) {
  Parser& p = *parser_;
  if (p.failure) return fail(*p.failure);
  // Expat takes an int's worth at a time.
  do {
    // A piece of 5,000,000,000 bytes takes three rounds, the third with 705,032,706 bytes; only
    // the final round may carry the end mark.
    const std::size_t n = std::min<std::size_t>(data.size(), INT_MAX);
    const bool last = at_end && n == data.size();
    if (XML_Parse(p.xml, data.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // A fault from a callback goes before expat's own code, which would only say that parsing
      // was aborted.
      if (p.failure) return fail(*p.failure);
      std::string what;
      // At the end, an element still open is the cut a full disk makes.
      if (last && !p.open.empty() && XML_GetErrorCode(p.xml) == XML_ERROR_NO_ELEMENTS) {
        // The last name is the innermost open element, the nearest to the cut.
        what = "cut short inside <" + p.open.back() + ">";
      } else if (last && !p.seen_root && XML_GetErrorCode(p.xml) == XML_ERROR_NO_ELEMENTS) {
        what = "no root element";
      } else {
        what = describe(p);
      }
      p.failure = make_error(ErrorKind::local_file, std::move(what));
      return fail(*p.failure);
    }
    data.remove_prefix(n);
  } while (!data.empty());
  return done();
}

Status XmlReader::feed(std::string_view data) { return parse(data, false); }

// The empty piece still passes through the loop once, which gives expat its end mark.
Status XmlReader::finish() { return parse({}, true); }

}  // namespace corvane::exporting::detail
