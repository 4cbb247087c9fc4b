/*
 * Feeds documents to XmlReader in pieces of different sizes and checks that the outcome does not
 * depend on where they are split. Recorder writes the reported events into one string, and
 * read_whole drives feed and finish and returns the first error.
 */
#include "exporting/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::exporting::detail {
namespace {

using namespace std::string_literals;

// Records what the reader reports, to compare feeding in one piece with byte by byte.
class Recorder final : public XmlHandler {
 public:
  Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) override {
    log += "<" + std::string(name);
    for (const auto& a : attributes) log += " " + a.name + "=" + a.value;
    log += ">";
    return done();
  }
  Status end(std::string_view name) override {
    log += "</" + std::string(name) + ">";
    return done();
  }
  // Adds no marker between calls, so a text delivered in several pieces gives the same log as one
  // delivered whole.
  Status text(std::string_view data) override {
    log += data;
    return done();
  }
  std::string log;
};

// piece must be at least 1, or the loop would not advance. finish is needed to notice a document
// that simply stops, such as "<a>"; log is left untouched if feed fails.
std::optional<std::string> read_whole(const std::string& doc, std::string* log, std::size_t piece) {
  Recorder r;
  XmlReader reader(&r);
  for (std::size_t at = 0; at < doc.size(); at += piece) {
    if (auto fed = reader.feed(std::string_view(doc).substr(at, piece)); !fed) return error_of(fed);
  }
  auto err = error_of(reader.finish());
  if (log) *log = r.log;
  return err;
}

TEST(XmlReader, ReadsWellFormedPartsInPiecesOfAnySize) {
  const std::string docs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a x=\"1\" "
      "y='2'><b/>t&amp;&lt;&#233;&#x1F600;</a>",
      "<root><!-- note --><?pi data?><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> \xc3\xa9 ]] "
      "</t></is></c></root>\n",
      "<a><![CDATA[<raw> & ]]></a>",
      "<a v=\"&quot;&apos;&gt;\"/>",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    std::string whole, bytewise;
    EXPECT_EQ(read_whole(doc, &whole, doc.size()), std::nullopt);
    EXPECT_EQ(read_whole(doc, &bytewise, 1), std::nullopt);
    EXPECT_EQ(whole, bytewise);
  }
  std::string log;
  // Pieces of 3 split "&lt;" before its semicolon, so the reader has to carry an unfinished
  // reference over to the next call.
  ASSERT_EQ(read_whole("<a x=\"&lt;1&gt;\">t&amp;&#233;</a>", &log, 3), std::nullopt);
  EXPECT_EQ(log, "<a x=<1>>t&\xc3\xa9</a>");
}

TEST(XmlReader, RefusesWhatIsNotWellFormed) {
  // The s suffix matters for the NUL case: without it the text would end at "<a>" and be refused
  // merely as unclosed.
  const std::string docs[] = {
      "",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a/><b/>",
      "text<a/>",
      "<a/>text",
      "<a x=1/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=\"<\"/>",
      "<a>&nbsp;</a>",
      "<a>&amp</a>",
      "<a>&#0;</a>",
      "<a>&#xFFFE;</a>",
      "<a>\x01</a>",
      "<a>\0</a>"s,
      "<a>\xef\xbf\xbf</a>",
      "<a>\xed\xa0\x80</a>",  // a surrogate
      "<a>\xc0\xaf</a>",      // overlong
      "<a>\xff</a>",
      "<a>]]></a>",
      "<a><!-- x -- y --></a>",
      "<!DOCTYPE a><a/>",
      "<a/><?xml version=\"1.0\"?>",
      "<a><b",
      "<a><row r=\"1\"><c r=\"A1\"",
      "<1a/>",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    // One more than the size feeds the document in a single piece; the empty one is never fed, so
    // finish alone has to refuse it.
    EXPECT_NE(read_whole(doc, nullptr, doc.size() + 1), std::nullopt);
    EXPECT_NE(read_whole(doc, nullptr, 1), std::nullopt);
  }
}

}  // namespace
}  // namespace corvane::exporting::detail
