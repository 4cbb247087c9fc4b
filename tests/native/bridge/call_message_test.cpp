/*
 * Checks how one JSON line is split into an id, a command name and arguments, and how the answer
 * line is built from an id and a result. The split returns id and arguments as the exact source
 * text and the name as a decoded string. A refused line yields an error plus an id, in the form
 * format_answer_line takes.
 */
#include "bridge/call_message.h"

#include <gtest/gtest.h>

namespace {

using corvane::bridge::format_answer_line;
using corvane::bridge::parse_call_message;

// Respacing the id, rewriting 2.50 as 2.5 or merging the two url keys would fail here; only slices
// of the source text match.
TEST(CallMessage, KeepsIdAndArgsAsWritten) {
  auto r = parse_call_message(
      R"( { "id" : {"n": [1, 2.50]}, "cmd":"export_xlsx", "args": {"items":[{"url":"a","url":"b"}]}, "x":"}" } )");
  ASSERT_TRUE(r.call) << r.error;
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
  EXPECT_EQ(r.call->id_json, "null");
  EXPECT_EQ(r.call->args_json, "null");
}

TEST(CallMessage, NotACall) {
  struct Case {
    const char* text;
    const char* error;
    const char* id;
  };
  // The id is kept only when the whole text is a valid JSON object: the truncated second row has
  // id 1 yet reports null.
  for (const Case& c : {Case{"not json", "malformed call: not valid JSON", "null"},
                        Case{R"({"id":1,"cmd":"x")", "malformed call: not valid JSON", "null"},
                        Case{R"([1,2])", "malformed call: expected a JSON object", "null"},
                        Case{R"({"id":7})", "malformed call: cmd must be a string", "7"},
                        Case{R"({"id":"q","cmd":5})", "malformed call: cmd must be a string", "\"q\""}}) {
    auto r = parse_call_message(c.text);
    EXPECT_FALSE(r.call) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.id_json, c.id) << c.text;
  }
}

TEST(CallMessage, AnswerLines) {
  EXPECT_EQ(format_answer_line("3", true, "[\"/a.png\"]"), R"({"id":3,"ok":["/a.png"]})");
  EXPECT_EQ(format_answer_line("\"x\"", false, "bad \"q\"\n"), R"({"id":"x","err":"bad \"q\"\n"})");
}

}  // namespace
