/*
 * Checks how the arguments of shell operations are decoded, through one shared CallDecoding set up
 * with the shell's own decoder. Arguments go in as JSON text; out comes either an error text or a
 * typed options value. The error texts are compared in full, so a change of wording in the decoder
 * shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "call_decoding.h"
#include "shell/dialogs.h"
#include "shell/operation.h"

namespace corvane {
namespace {

using test::Case;

// `args` decoded as the shell decodes an operation's arguments.
const test::CallDecoding kDecode{calls::Runner::Shell, shell::decode_operation};

// Empty when the arguments decode, which is what the rows with an empty last field expect.
std::string decode_error(const std::string& name, const std::string& args) { return kDecode.error(name, args); }

// T has to be named by the caller, since it appears only in the result: OpenOptions for
// dialog:open, for example.
template <typename T>
T decoded(const std::string& name, const std::string& args) {
  return kDecode.value<T>(name, args);
}

// The rows share a few rules. Unknown keys are ignored, and null for an optional key counts as
// leaving it out. The first bad list entry ends the decoding: in [{"extensions":[]},{}] both
// entries lack a name and index 0 is reported. For app:set_close_guard the other keys hang on
// message: without one nothing is required, but with one a missing cancel is an error.
TEST(Operations, OperationsReadTheirArgumentsByTheSameRules) {
  const Case cases[] = {
      {"opener:open", "{}",
       "invalid args `url` for operation `opener:open`: operation opener:open missing required key url"},
      {"opener:open", R"({"url":3})",
       "invalid args `url` for operation `opener:open`: invalid type: integer `3`, expected a string"},
      {"opener:open", R"({"url":"https://x/"})", ""},
      {"dialog:open", R"({"filters":{}})",
       "invalid args `filters` for operation `dialog:open`: invalid type: map, expected a sequence"},
      {"dialog:open", R"({"filters":[{"name":"Images"}]})",
       "invalid args `filters` for operation `dialog:open`: missing field `extensions` at index 0"},
      {"dialog:open", R"({"filters":[{"extensions":[]},{}]})",
       "invalid args `filters` for operation `dialog:open`: missing field `name` at index 0"},
      {"dialog:open", R"({"filters":[{"name":"I","extensions":["png"]},{"name":"J","extensions":["a",1]}]})",
       "invalid args `filters` for operation `dialog:open`: invalid type: integer `1`, expected a string at index 1"},
      {"dialog:open", R"({"multiple":"yes"})",
       "invalid args `multiple` for operation `dialog:open`: invalid type: string \"yes\", expected a boolean"},
      {"dialog:open", R"({"filters":null,"title":null,"multiple":true})", ""},
      {"dialog:save", R"({"defaultPath":7})",
       "invalid args `defaultPath` for operation `dialog:save`: invalid type: integer `7`, expected a string"},
      {"dialog:message", R"({"title":"t"})",
       "invalid args `message` for operation `dialog:message`: operation dialog:message missing required key message"},
      {"keystore:set", R"({"name":"a"})",
       "invalid args `secret` for operation `keystore:set`: operation keystore:set missing required key secret"},
      {"keystore:get", R"({"name":["a"]})",
       "invalid args `name` for operation `keystore:get`: invalid type: sequence, expected a string"},
      {"window:set_title", R"({"title":"T"})", ""},
      {"app:version", R"({"anything":[1]})", ""},
      {"app:set_close_guard", "null", ""},
      {"app:set_close_guard", R"({"message":null})", ""},
      {"app:set_close_guard",
       R"({"message":"2 uploads are still running. Quit anyway?","quit":"Quit","cancel":"Cancel"})", ""},
      {"app:set_close_guard", R"({"message":"m","quit":"Quit"})",
       "invalid args `cancel` for operation `app:set_close_guard`: operation app:set_close_guard missing required key "
       "cancel"},
      {"clipboard:remove_pasted", R"({"path":1})",
       "invalid args `path` for operation `clipboard:remove_pasted`: invalid type: integer `1`, expected a string"},
      {"notify:send", R"({"title":"T"})",
       "invalid args `body` for operation `notify:send`: operation notify:send missing required key body"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.command, c.args), c.want) << c.command << " " << c.args;
  // Text that is not JSON fails before any key is looked at, so the message names no argument.
  // Only its beginning is compared: rfind with position 0 can match nowhere but at the start,
  // which makes it a prefix test.
  EXPECT_EQ(decode_error("app:version", "{").rfind("invalid args for operation `app:version`: ", 0), 0u);
}

TEST(Operations, DecodedOperationValues) {
  // The stray key "x" inside the filter must not disturb the decoding, and directory, which is
  // left out, must come out false.
  const auto open = decoded<shell::OpenOptions>(
      "dialog:open", R"({"multiple":true,"filters":[{"name":"Images","extensions":["jpg","png"],"x":1}]})");
  EXPECT_TRUE(open.multiple);
  EXPECT_FALSE(open.directory);
  // Stops the test on failure, because the next lines read filters[0].
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].name, "Images");
  EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"jpg", "png"}));
  // A null kind and an absent title both end at their defaults, "info" and empty text.
  const auto message = decoded<shell::MessageOptions>("dialog:message", R"({"message":"m","kind":null})");
  EXPECT_EQ(message.message, "m");
  EXPECT_EQ(message.title, "");
  EXPECT_EQ(message.kind, "info");
  // The JSON key defaultPath fills default_path, and absent filters give an empty list.
  const auto save = decoded<shell::SaveOptions>("dialog:save", R"({"defaultPath":"links.txt"})");
  EXPECT_EQ(save.default_path, "links.txt");
  EXPECT_TRUE(save.filters.empty());
}

}  // namespace
}  // namespace corvane
