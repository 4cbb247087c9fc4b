#include "upload/reply_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "upload/upload_result.h"

namespace corvane::upload {
namespace {

std::string read_reply_file(const std::string& name) {
  std::ifstream in(std::string(CORVANE_TESTDATA_DIR) + "/chevereto-replies/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing test data " << name << "";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReadReply, UnreadableTexts) {
  const char* cases[] = {
      "",
      "   ",
      "[]",
      "\"text\"",
      "null",
      "{} x",
      "{}{}",
      "\xEF\xBB\xBF{}",                              // byte-order mark
      "\f{}",                                        // form feed is not JSON white space
      "{\"image\":{\"url\":\"a\"},\"image\":null}",  // listed member twice
      "{\"error\":null,\"error\":null}",
      "{\"image\":{\"url\":\"a\",\"url\":\"b\"}}",
      "{\"image\":{\"url\":\"a\",\"medium\":{\"url\":\"m\",\"url\":\"m\"}}}",
      "{\"image\":{\"url\":null}}",  // required member null
      "{\"image\":{}}",              // required member missing
      "{\"image\":{\"url\":5}}",
      "{\"image\":\"u\"}",
      "{\"image\":[]}",
      "{\"image\":{\"url\":\"a\",\"medium\":\"\"}}",  // medium as a string
      "{\"image\":{\"url\":\"a\",\"medium\":{}}}",    // medium without url
      "{\"image\":{\"url\":\"a\",\"thumb\":{\"url\":1}}}",
      "{\"image\":{\"url\":\"a\",\"url_viewer\":3}}",
      "{\"image\":{\"url\":\"a\",\"id_encoded\":{}}}",
      "{\"error\":\"bare string\"}",
      "{\"error\":{}}",
      "{\"error\":{\"message\":null}}",
      "{\"image\":{\"url\":\"a\"}",  // cut off
      "{'image':1}",
      "{\"a\":1,}",
      "{\"a\":1} // comment",
  };
  for (const char* text : cases) EXPECT_FALSE(read_reply(text).has_value()) << text;
}

TEST(ReadReply, InputEndsWhereItEndsAndWideNumbersCountOnlyWhereRead) {
  using namespace std::string_literals;
  const std::string image = R"({"image":{"url":"u"}})";
  const std::string wide(400, '7');
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {image, true},
      {image + "\0<html>"s, false},  // a NUL byte is text after the object, not its end
      {image + "\0"s, false},
      {"\0"s + image, false},
      {R"({"image":{"url":"u)"s + '\0' + R"("}})", false},
      // Unlisted members are ignored whatever number they hold...
      {R"({"status_code":1e400,"image":{"url":"u","size":-1e400,"x":[1e999999999999999999]},"n":)" + wide + "}", true},
      {R"({"error":{"message":"m","code":1E+309}})", true},
      // ...and a listed member that is a number is unreadable however wide it is.
      {R"({"image":{"url":1e400}})", false},
      {R"({"image":{"url":"u","medium":-1e400}})", false},
      {R"({"image":1e400})", false},
      {R"({"error":{"message":)" + wide + "}}", false},
      {"1e400", false},
      {R"({"a":1e400.5})", false},  // still not JSON
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_reply(c.text).has_value(), c.readable) << testing::PrintToString(c.text);
  }
  const auto r = read_reply(cases[5].text);
  ASSERT_TRUE(r && r->image);
  EXPECT_EQ(r->image->url, "u");
}

TEST(ReadReply, ReadableTexts) {
  auto r = read_reply(" \t\r\n{}\n ");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->image);
  EXPECT_FALSE(r->error);

  r = read_reply("{\"image\":null,\"error\":null}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->image);
  EXPECT_FALSE(r->error);

  // Unlisted members are ignored at any depth, whatever their type, and may repeat.
  r = read_reply(
      "{\"status_code\":200,\"status_txt\":\"OK\",\"x\":[1,{\"url\":null,\"url\":2}],\"x\":null,"
      "\"image\":{\"url\":\"https://h/a.png\",\"other\":{\"image\":{\"url\":null}},\"other\":1,"
      "\"url_viewer\":null,\"medium\":null,\"thumb\":{\"url\":\"t\",\"size\":3}}}");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->image);
  EXPECT_EQ(r->image->url, "https://h/a.png");
  EXPECT_FALSE(r->image->url_viewer);
  EXPECT_FALSE(r->image->id_encoded);
  EXPECT_FALSE(r->image->medium);
  ASSERT_TRUE(r->image->thumb);
  EXPECT_EQ(r->image->thumb->url, "t");

  r = read_reply("{\"error\":{\"message\":\"Nope\",\"code\":130,\"context\":\"x\"}}");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->message, "Nope");

  // Escapes are decoded.
  r = read_reply("{\"error\":{\"message\":\"a\\\"b\\u00e9\\/\"}}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error->message, "a\"b\xc3\xa9/");
}

TEST(ReadReply, VariantWithNullUrlReadsAsAbsent) {
  auto r = read_reply("{\"image\":{\"url\":\"u\",\"medium\":{\"url\":null,\"name\":null},\"thumb\":{\"url\":null}}}");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->image);
  EXPECT_FALSE(r->image->medium);
  EXPECT_FALSE(r->image->thumb);
  // Still strict otherwise: twice is twice, even when null.
  EXPECT_FALSE(read_reply("{\"image\":{\"url\":\"u\",\"medium\":{\"url\":null,\"url\":null}}}"));
}

// A value's length is counted after its escapes are decoded: a two-byte character written as \u00e9 is two bytes.
TEST(ReadReply, AddressesPastTheLimitAreRefusedByName) {
  const std::string at_limit(kMaxReplyValueBytes, 'a');
  const std::string past = at_limit + "b";
  const std::string escaped_past = std::string(kMaxReplyValueBytes - 1, 'a') + "\\u00e9";
  const auto image = [](const std::string& members) { return "{\"image\":{" + members + "}}"; };
  const struct {
    std::string text;
    const char* refused;  // nullptr: readable
  } cases[] = {
      {image("\"url\":\"" + at_limit + "\""), nullptr},
      {image("\"url\":\"" + past + "\""), "image.url"},
      {image("\"url\":\"" + escaped_past + "\""), "image.url"},
      {image("\"url\":\"u\",\"url_viewer\":\"" + past + "\""), "image.url_viewer"},
      {image("\"url\":\"u\",\"id_encoded\":\"" + past + "\""), "image.id_encoded"},
      {image("\"url\":\"u\",\"medium\":{\"url\":\"" + past + "\"}"), "image.medium.url"},
      {image("\"url\":\"u\",\"thumb\":{\"url\":\"" + past + "\"}"), "image.thumb.url"},
      // Members not read, and the host's own message, are not addresses.
      {image("\"url\":\"u\",\"title\":\"" + past + "\""), nullptr},
      {"{\"error\":{\"message\":\"" + past + "\"}}", nullptr},
  };
  for (const auto& c : cases) {
    std::string too_long;
    const auto r = read_reply(c.text, &too_long);
    EXPECT_EQ(r.has_value(), c.refused == nullptr) << c.refused;
    EXPECT_EQ(too_long, c.refused ? c.refused : "");
  }
  // An unreadable reply for another reason names nothing.
  std::string too_long;
  EXPECT_FALSE(read_reply("{\"image\":{\"url\":5}}", &too_long));
  EXPECT_TRUE(too_long.empty());
}

TEST(ReadReply, RealServerReplies) {
  auto small = read_reply(read_reply_file("01-success-small-png.json"));
  ASSERT_TRUE(small);
  ASSERT_TRUE(small->image);
  EXPECT_EQ(small->image->url, "http://127.0.0.1:8089/images/2026/12/18/smallb71a61db338addb0.png");
  EXPECT_EQ(small->image->url_viewer, "http://127.0.0.1:8089/image/mt6");
  EXPECT_EQ(small->image->id_encoded, "mt6");
  EXPECT_FALSE(small->image->medium);  // every member null on the server
  ASSERT_TRUE(small->image->thumb);
  EXPECT_EQ(small->image->thumb->url, "http://127.0.0.1:8089/images/2026/12/18/smallb71a61db338addb0.th.png");

  auto large = read_reply(read_reply_file("02-success-large-png-with-medium.json"));
  ASSERT_TRUE(large);
  ASSERT_TRUE(large->image && large->image->medium);
  EXPECT_EQ(large->image->medium->url, "http://127.0.0.1:8089/images/2026/12/18/large.md.png");
  EXPECT_EQ(large->image->id_encoded, "sQ5");

  const struct {
    const char* file;
    const char* message;
  } errors[] = {{"05-wrong-key.json", "Guest API is disabled."},
                {"08-missing-source.json", "Empty upload source."},
                {"10-oversize-15MB-over-2MB-setting.json", "File too big - max 2 MB"}};
  for (const auto& e : errors) {
    auto r = read_reply(read_reply_file(e.file));
    ASSERT_TRUE(r) << e.file;
    EXPECT_FALSE(r->image);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->message, e.message);
  }
}

TEST(ReadReply, DeepNestingInIgnoredMembersDoesNotCrash) {
  std::string deep =
      "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"error\":{\"message\":\"m\"}}";
  auto r = read_reply(deep);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error->message, "m");
}

TEST(BuildViewerFallback, Table) {
  const std::string api = "https://Img.Corvane.Example:8443/api/1/upload?x=1#f";
  const struct {
    std::string api;
    std::optional<std::string> id;
    std::string image;
    std::optional<std::string> want;
  } cases[] = {
      {api, "  Ab1 ", "not a url", "https://img.corvane.example/i/Ab1"},
      {api, std::nullopt, "https://h/x/Abc12.md.png", "https://img.corvane.example/i/Abc12"},
      {api, "  ", "https://h/x/Ab1.th.jpg", "https://img.corvane.example/i/Ab1"},
      {api, std::nullopt, "https://h/x/Ab1.jpg", "https://img.corvane.example/i/Ab1"},
      {api, std::nullopt, "https://h/x/x.md.th.png", "https://img.corvane.example/i/x.md"},
      {api, std::nullopt, "https://h/x/a.b.c", "https://img.corvane.example/i/a.b"},
      {api, std::nullopt, "https://h/x/abc.", "https://img.corvane.example/i/abc"},
      {api, std::nullopt, "https://h/x/.png", "https://img.corvane.example/i/.png"},
      {api, std::nullopt, "https://h/x/noext", "https://img.corvane.example/i/noext"},
      {api, std::nullopt, "https://h/x/%41b.png", "https://img.corvane.example/i/%41b"},
      {api, std::nullopt, "  https://h/x/Ab1.png\n", "https://img.corvane.example/i/Ab1"},
      {api, std::nullopt, "https://h/x/", std::nullopt},
      {api, std::nullopt, "https://h/x/.md.png", std::nullopt},
      {api, std::nullopt, "mailto:someone", std::nullopt},
      {api, std::nullopt, "not a url", std::nullopt},
      {"not a url", "Ab1", "https://h/x/Ab1.png", std::nullopt},
      {"HTTP://B\xC3\xBC"
       "cher.example/api",
       "id", "", "http://xn--bcher-kva.example/i/id"},
      {"http://[::1]:80/api", "id", "", "http://[::1]/i/id"},
      {"  https://corvane.example/api/1/upload ", "id", "", "https://corvane.example/i/id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_viewer_fallback(c.api, c.id, c.image), c.want) << c.api << " | " << c.image;
  }
}

TEST(UploadResultJson, SuccessAndFailureCompactWithEveryMember) {
  UploadResult ok;
  ok.file_path = "/p/a \"b\".png";
  ok.file_name = "a \"b\".png";
  ok.success = true;
  ok.url = "https://h/a.png";
  ok.medium_url = "https://h/a.md.png";
  ok.thumb_url = "https://h/a.th.png";
  EXPECT_EQ(to_json_text(ok),
            "{\"filePath\":\"/p/a \\\"b\\\".png\",\"fileName\":\"a \\\"b\\\".png\",\"success\":true,"
            "\"url\":\"https://h/a.png\",\"urlViewer\":null,\"mediumUrl\":\"https://h/a.md.png\","
            "\"thumbUrl\":\"https://h/a.th.png\",\"error\":null}");

  const UploadResult bad = failed_result("/p/\xc3\xa9.png", "\xc3\xa9.png", "line\nbreak");
  EXPECT_EQ(to_json_text(bad),
            "{\"filePath\":\"/p/\xc3\xa9.png\",\"fileName\":\"\xc3\xa9.png\",\"success\":false,\"url\":null,"
            "\"urlViewer\":null,\"mediumUrl\":null,\"thumbUrl\":null,\"error\":\"line\\nbreak\","
            "\"errorKind\":\"internal\"}");

  UploadResult busy = failed_result("/p/a.png", "a.png", "Over capacity", ErrorKind::host_refused, 503);
  busy.retry_after_seconds = 30;
  EXPECT_EQ(to_json_text(busy),
            "{\"filePath\":\"/p/a.png\",\"fileName\":\"a.png\",\"success\":false,\"url\":null,\"urlViewer\":null,"
            "\"mediumUrl\":null,\"thumbUrl\":null,\"error\":\"Over capacity\",\"errorKind\":\"host-refused\","
            "\"httpStatus\":503,\"retryAfter\":30}");
}

}  // namespace
}  // namespace corvane::upload
