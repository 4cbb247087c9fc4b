/*
 * Checks how a message is cut into a command name and the raw text of its arguments, and how that
 * text is then decoded. parse_call_message answers with slices of the line, or with an error and
 * the id to report it under. split_page_message answers with offsets into the page's message; they
 * pick out the arguments that find_call and decode_command turn into typed values, either from a
 * string or from an adopted buffer. The form of the answer lines is checked last.
 */
#include "calls/call_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/call_table.h"
#include "calls/command.h"
#include "calls/commands/expand_image_paths.h"

namespace {

using corvane::calls::format_answer_line;
using corvane::calls::parse_call_message;

TEST(CallMessage, KeepsIdAndArgsAsWritten) {
  auto r = parse_call_message(
      R"( { "id" : {"n": [1, 2.50]}, "cmd":"export_xlsx", "args": {"items":[{"url":"a","url":"b"}]}, "x":"}" } )");
  ASSERT_TRUE(r.call) << r.error;
  // The blank after the comma and the trailing zero of 2.50 survive, as does the repeated url
  // below: both texts are kept as written, not parsed and printed again.
  EXPECT_EQ(r.call->id_json, R"({"n": [1, 2.50]})");
  EXPECT_EQ(r.call->cmd, "export_xlsx");
  EXPECT_EQ(r.call->args_json, R"({"items":[{"url":"a","url":"b"}]})");
}

TEST(CallMessage, StringsWithBracesAndEscapesDoNotConfuseTheSplit) {
  auto r = parse_call_message(R"({"args":{"content":"}]\"{["},"id":"a\"}","cmd":"export_txt"})");
  ASSERT_TRUE(r.call) << r.error;
  EXPECT_EQ(r.call->args_json, R"({"content":"}]\"{["})");
  EXPECT_EQ(r.call->id_json, R"("a\"}")");
}

TEST(CallMessage, MissingMembers) {
  auto r = parse_call_message(R"({"cmd":"expand_image_paths"})");
  ASSERT_TRUE(r.call);
  // An absent id or args becomes the text null, so both fields still hold valid JSON.
  EXPECT_EQ(r.call->id_json, "null");
  EXPECT_EQ(r.call->args_json, "null");
}

TEST(CallMessage, WideNumbersAnywhereDoNotSpoilTheCall) {
  auto r = parse_call_message(R"({"id":1e400,"cmd":"expand_image_paths","args":{"paths":[],"n":-1e400},"x":[1E+999]})");
  ASSERT_TRUE(r.call) << r.error;
  EXPECT_EQ(r.call->id_json, "1e400");
  EXPECT_EQ(r.call->cmd, "expand_image_paths");
  EXPECT_EQ(r.call->args_json, R"({"paths":[],"n":-1e400})");
}

TEST(CallMessage, NotACall) {
  using namespace std::string_literals;
  // The text is a std::string because two cases hold a NUL byte. As a C string the first of them
  // would end at the NUL and pass for a complete, valid call.
  struct Case {
    std::string text;
    const char* error;
    const char* id;
  };
  // The id is recovered only when the whole text is a valid JSON object, as with 7 or "q". Once
  // the syntax is broken it is null, even if a readable id came before the break.
  for (const Case& c : {Case{"not json", "malformed call: not valid JSON", "null"},
                        Case{R"({"id":1,"cmd":"x"})"s + '\0' + "<html>", "malformed call: not valid JSON", "null"},
                        Case{R"({"id":1,"cmd":"x)"s + '\0' + R"("})", "malformed call: not valid JSON", "null"},
                        Case{R"({"id":1,"cmd":1e400})", "malformed call: cmd must be a string", "1"},
                        Case{R"({"id":1,"cmd":"x"} 1e400)", "malformed call: not valid JSON", "null"},
                        Case{R"({"id":1,"cmd":"x")", "malformed call: not valid JSON", "null"},
                        Case{R"([1,2])", "malformed call: expected a JSON object", "null"},
                        Case{R"({"id":7})", "malformed call: cmd must be a string", "7"},
                        Case{R"({"id":"q","cmd":5})", "malformed call: cmd must be a string", "\"q\""}}) {
    auto r = parse_call_message(c.text);
    EXPECT_FALSE(r.call) << testing::PrintToString(c.text);
    EXPECT_EQ(r.error, c.error) << testing::PrintToString(c.text);
    EXPECT_EQ(r.id_json, c.id) << testing::PrintToString(c.text);
  }
}

// Arguments nested too deep reach their own reader and its error, as a page call's do; only a
// line nested past what the check holds is refused as a line.
TEST(CallMessage, DeepArgumentsAreLeftToTheirReader) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The result points into the line: it stays alive while the result is read.
  const std::string line = R"({"id":1,"cmd":"x","args":)" + nested(300) + "}";
  auto deep = parse_call_message(line);
  ASSERT_TRUE(deep.call) << deep.error;
  EXPECT_EQ(deep.call->args_json, nested(300));
  const std::string too_deep_line = R"({"id":1,"cmd":"x","args":)" + nested(5000) + "}";
  auto too_deep = parse_call_message(too_deep_line);
  EXPECT_FALSE(too_deep.call);
  EXPECT_EQ(too_deep.error, "malformed call: nesting deeper than 4096 levels");
}

TEST(PageMessage, OnlyTheNameIsReadAndTheArgumentsStayAsSent) {
  using corvane::calls::split_page_message;
  const std::string text = R"({"name":"export_xlsx","args":{"items":[{"url":"a","url":"b"}]}})";
  auto m = split_page_message(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "export_xlsx");
  EXPECT_EQ(text.substr(m->args_begin, m->args_size), R"({"items":[{"url":"a","url":"b"}]})");

  auto escaped = split_page_message(R"({"name":"a\"b\u00fc","args":1})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->name, "a\"b\xC3\xBC");
  auto bare = split_page_message(R"({"name":"app:version"})");
  ASSERT_TRUE(bare);
  // Absent arguments show as size 0 here, not as the text null that parse_call_message gives.
  EXPECT_EQ(bare->args_size, 0u);

  // The split accepts one fixed shape: name directly after the opening brace, then args, then the
  // closing brace. Swapped members, a blank after the brace or another second member are all
  // refused.
  for (const char* bad :
       {"", "{}", "not json", R"({"args":{},"name":"x"})", R"({ "name":"x","args":{}})", R"({"name":1,"args":{}})",
        R"({"name":"x","args":})", R"({"name":"x","other":{}})", R"({"name":"x)",
        R"({"name":"x","args":{})"
        "\n"})
    EXPECT_FALSE(split_page_message(bad)) << bad;
}

TEST(PageMessage, ARepeatedKeyInsideAnItemIsRefusedAsTheToolRefusesIt) {
  namespace b = corvane::calls;
  const std::string text = R"({"name":"export_xlsx","args":{"path":"/o.xlsx","mode":"vertical","perRow":1,)"
                           R"("items":[{"fileName":"a","url":"u"},{"fileName":"b","url":"u","url":"v"}]}})";
  auto m = b::split_page_message(text);
  ASSERT_TRUE(m);
  // The split lets the repeated url through; it is the decoder that finds it, in the second item,
  // hence index 1.
  auto d = b::decode_command(*b::find_call(m->name), text.substr(m->args_begin, m->args_size));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text, "invalid args `items` for command `export_xlsx`: duplicate field `url` at index 1");
}

// The shell hands over the web view's own buffer: the arguments are read inside it and it is freed once read.
int g_released = 0;
// It really frees the memory, so a buffer given to it must come from malloc. The test zeroes the
// counter before each case.
void count_release(void* p) {
  ++g_released;
  std::free(p);
}

TEST(PageMessage, AnAdoptedBufferIsDecodedInPlaceAndFreedOnce) {
  namespace b = corvane::calls;
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"name":"export_xlsx","args":{"path":"/o.xlsx","mode":"vertical","perRow":1,"items":[{"fileName":"a","url":"u"}]}})",
       ""},
      {R"({"name":"expand_image_paths","args":{"paths":["/a","/b"]}})", ""},
      {R"({"name":"expand_image_paths","args":{"paths":"/a"}})",
       "invalid args `paths` for command `expand_image_paths`: invalid type: string \"/a\", expected a sequence"},
  };
  for (const Case& c : cases) {
    g_released = 0;
    auto m = b::split_page_message(c.text);
    ASSERT_TRUE(m) << c.text;
    // The copy has the same bytes as c.text, so offsets found in one hold in the other. The extra
    // byte is the terminating NUL.
    char* buffer = static_cast<char*>(std::malloc(c.text.size() + 1));
    std::memcpy(buffer, c.text.c_str(), c.text.size() + 1);
    b::ArgsText args = b::ArgsText::adopt(buffer, count_release, m->args_begin, m->args_size);
    EXPECT_EQ(args.view(), std::string_view(c.text).substr(m->args_begin, m->args_size));
    // The decoded result is still alive when the count is checked, so the release does not wait
    // for it.
    auto d = b::decode_command(*b::find_call(m->name), std::move(args));
    // Freed exactly once, by the time the decoding answers.
    EXPECT_EQ(g_released, 1) << c.text;
    if (c.error.empty()) {
      EXPECT_TRUE(d.ok()) << d.error().text;
    } else {
      ASSERT_FALSE(d.ok()) << c.text;
      EXPECT_EQ(d.error().text, c.error);
    }
  }
  auto m = b::split_page_message(cases[1].text);
  auto d = b::decode_command(*b::find_call(m->name),
                             b::ArgsText::adopt(strdup(cases[1].text.c_str()), std::free, m->args_begin, m->args_size));
  ASSERT_TRUE(d.ok());
  // The paths are read after the decoding took over the buffer, so they must be copies rather than
  // views into it.
  EXPECT_EQ(b::args_as<b::ExpandArgs>(*d).paths, (std::vector<std::string>{"/a", "/b"}));
}

TEST(CallMessage, AnswerLines) {
  // The id and a successful result are inserted as ready JSON, while an error is plain text that
  // gets quoted and escaped.
  EXPECT_EQ(format_answer_line("3", true, "[\"/a.png\"]"), R"({"id":3,"ok":["/a.png"]})");
  EXPECT_EQ(format_answer_line("\"x\"", false, "bad \"q\"\n"), R"({"id":"x","err":"bad \"q\"\n"})");
}

}  // namespace
