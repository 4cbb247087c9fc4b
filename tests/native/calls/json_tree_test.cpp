/*
 * Feeds JSON texts to parse_json_tree and checks either the tree it builds or the error text it
 * returns. The tree stays close to the source: repeated members are kept in order, and a number
 * that is not a 64-bit integer keeps its spelling instead of becoming a double. The refusal tests
 * expect the input to be exactly one JSON value in valid UTF-8, with limits on nesting and no NUL
 * byte or byte order mark.
 */
#include "calls/json_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace {

using corvane::calls::JsonNode;
using corvane::calls::parse_json_tree;
using Kind = JsonNode::Kind;

TEST(JsonTree, KeepsRepeatedMembersInDocumentOrder) {
  auto parsed = parse_json_tree(R"({"a":1,"b":[true,null,"s"],"a":-2,"c":{"d":1.50}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  const JsonNode& n = parsed.value();
  ASSERT_EQ(n.kind, Kind::Object);
  ASSERT_EQ(n.members.size(), 4u);
  EXPECT_EQ(n.members[0].first, "a");
  EXPECT_EQ(n.members[2].first, "a");
  ASSERT_NE(n.find("a"), nullptr);
  EXPECT_EQ(n.find("a")->kind, Kind::Integer);
  // `a` appears twice, as 1 and then as -2; find() gives the later one, while members still holds
  // both.
  EXPECT_EQ(n.find("a")->integer, -2);
  const JsonNode* b = n.find("b");
  ASSERT_EQ(b->items.size(), 3u);
  EXPECT_EQ(b->items[0].kind, Kind::Boolean);
  EXPECT_EQ(b->items[1].kind, Kind::Null);
  EXPECT_EQ(b->items[2].text, "s");
  EXPECT_EQ(n.find("c")->find("d")->kind, Kind::Float);
  EXPECT_EQ(n.find("c")->find("d")->text, "1.50");  // as written
  EXPECT_EQ(n.find("zzz"), nullptr);
}

TEST(JsonTree, NumbersByKind) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // The kind follows the spelling and the range. 18446744073709551615 is 2^64 - 1, the largest
  // Unsigned, so one more becomes Float; -9223372036854775808 is -2^63, the smallest Integer, so
  // one less does too. A fraction or exponent makes a Float even of a whole value such as 1e2, and
  // -0 counts as Unsigned.
  for (const Case& c : {Case{"0", Kind::Unsigned}, Case{"18446744073709551615", Kind::Unsigned},
                        Case{"-1", Kind::Integer}, Case{"18446744073709551616", Kind::Float}, Case{"1e2", Kind::Float},
                        Case{"-0.0", Kind::Float}, Case{"-0", Kind::Unsigned},
                        Case{"-9223372036854775808", Kind::Integer}, Case{"-9223372036854775809", Kind::Float}}) {
    auto parsed = parse_json_tree(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    const JsonNode& n = parsed.value();
    EXPECT_EQ(n.kind, c.kind) << c.text;
    if (n.kind == Kind::Float) {
      EXPECT_EQ(n.text, c.text);  // as written
    }
  }
  // The kinds alone would not show a wrapped value, so both extremes are compared exactly.
  EXPECT_EQ((parse_json_tree("-9223372036854775808")).value().integer, INT64_MIN);
  EXPECT_EQ((parse_json_tree("18446744073709551615")).value().unsigned_value, UINT64_MAX);
}

TEST(JsonTree, NumbersPastDoubleRangeKeepTheirText) {
  auto parsed = parse_json_tree(R"([1e400,2,{"a":-1E+999,"b":0.5},1e400x])");
  // A number too large for a double must not loosen the rest of the check: the stray x still
  // spoils the whole text.
  EXPECT_TRUE(!parsed.ok());  // still JSON's grammar
  parsed = parse_json_tree(R"([1e400,2,{"a":-1E+999,"b":0.5},1e-400])");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  const JsonNode& n = parsed.value();
  ASSERT_EQ(n.items.size(), 4u);
  EXPECT_EQ(n.items[0].kind, Kind::Float);
  EXPECT_EQ(n.items[0].text, "1e400");
  EXPECT_EQ(n.items[1].unsigned_value, 2u);
  EXPECT_EQ(n.items[2].find("a")->text, "-1E+999");
  EXPECT_EQ(n.items[2].find("b")->text, "0.5");
  // As a double this would round to zero; the text keeps what was written.
  EXPECT_EQ(n.items[3].text, "1e-400");
}

TEST(JsonTree, NulByteIsNoEndOfInput) {
  using namespace std::string_literals;
  // The s suffix keeps the full length, where a plain literal would end at its first NUL. The byte
  // stands after a value, at the very end, alone and inside a string, and each gives the same
  // error.
  for (const std::string& text : {"{}\0<html>"s, "[1]\0"s, "\0"s, "[\"a\0\"]"s}) {
    auto parsed = parse_json_tree(text);
    ASSERT_TRUE(!parsed.ok()) << testing::PrintToString(text);
    EXPECT_EQ(parsed.error().text, "a NUL byte is not allowed");
  }
}

TEST(JsonTree, RefusesWhatIsNotOneJsonValue) {
  // 300 levels are past the limit of 256 and 200 are within it. The brackets are balanced, so
  // depth is the only fault.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string ok_deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE((parse_json_tree(ok_deep)).ok());
  for (const std::string& bad :
       {std::string("\xEF\xBB\xBF{}"), std::string("{} {}"), std::string("{\"a\":}"), std::string(""),
        std::string("{\"a\":\"\xFF\"}"), std::string("[1,]"), deep, std::string("\"\\ud800\"")}) {
    auto parsed = parse_json_tree(bad);
    ASSERT_TRUE(!parsed.ok()) << testing::PrintToString(bad);
    const std::string& err = parsed.error().text;
    EXPECT_FALSE(err.empty());
    // The JSON library's own exception prefix must not leak into the error text.
    EXPECT_EQ(err.find("[json.exception"), std::string::npos) << err;
  }
  EXPECT_EQ((parse_json_tree(deep)).error().text, "nesting deeper than 256 levels");
  EXPECT_EQ((parse_json_tree("\xEF\xBB\xBF{}")).error().text, "a byte order mark is not allowed");
}

// Where a lenient reader and JSON's grammar part: each text is read exactly as the grammar says.
TEST(JsonTree, ReadsJsonGrammarExactly) {
  using namespace std::string_literals;
  // The second text is a surrogate pair that joins into one character, U+1F600, written as four
  // UTF-8 bytes. The third holds raw U+FFFF and DEL, which JSON allows unescaped.
  const std::pair<std::string, std::string> texts[] = {
      {R"("\u00e9\/")", "\xC3\xA9/"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBF\x7F\"", "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBF\x7F"},
      {R"("a\u0000b")", "a\0b"s},
      {R"("\"\\\b\f\n\r\t")", "\"\\\b\f\n\r\t"},
  };
  for (const auto& [text, value] : texts) {
    // Surrounds each value with the four whitespace characters JSON allows.
    auto parsed = parse_json_tree(" \t\r\n" + text + " \n");
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().text;
    EXPECT_EQ(parsed.value().text, value) << text;
  }
  // Numbers and literals come first, then bad escapes, lone surrogates and a raw tab. The byte
  // strings after them are an overlong slash, an encoded surrogate, a code point past U+10FFFF, a
  // cut-off sequence and a lone continuation byte. Broken structure comes last.
  for (const std::string bad : {"01",
                                "1.",
                                ".5",
                                "+1",
                                "1e",
                                "1e+",
                                "-",
                                "--1",
                                "0x10",
                                "NaN",
                                "Infinity",
                                "tru",
                                "nul",
                                "True",
                                "'a'",
                                R"("\x")",
                                R"("\u12G4")",
                                R"("\u12")",
                                R"("\udc00")",
                                R"("\ud800\u0041")",
                                R"("\ud800x")",
                                "\"\t\"",
                                "\"\xC0\xAF\"",
                                "\"\xED\xA0\x80\"",
                                "\"\xF4\x90\x80\x80\"",
                                "\"\xE2\x82\"",
                                "\"\x80\"",
                                "\"abc",
                                "[1 2]",
                                R"({"a" 1})",
                                R"({"a":1,})",
                                "{1:2}",
                                "[",
                                "[1]x",
                                "{\"a\":1}}"}) {
    auto parsed = parse_json_tree(bad);
    EXPECT_TRUE(!parsed.ok()) << testing::PrintToString(bad);
  }
  // The place of a fault is its line and the byte in that line where it starts, both from 1.
  EXPECT_EQ((parse_json_tree("[1,\n  tru]")).error().text, "parse error at line 2, column 3: invalid literal");
}

}  // namespace
