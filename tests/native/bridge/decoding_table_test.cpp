/*
 * Pins down how JSON arguments become typed values for four commands, and the exact text reported
 * when they do not. A text goes through tree into a JsonNode and then to the decoder for its
 * command, which returns a variant holding either the decoded struct or an error string.
 * decode_error keeps just the error text, with an empty string standing for success. The tables
 * compare those texts row by row, while DecodedValues opens the structs and reads their fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bridge/command_args.h"
#include "bridge/json_tree.h"

namespace {

using namespace corvane::bridge;

// Parses a fixture that must be valid JSON. ADD_FAILURE records the parser's error but does not
// return, so std::get on the next line then throws std::bad_variant_access and ends the test, and
// no decoder runs on a broken fixture.
JsonNode tree(const std::string& text) {
  auto parsed = parse_json_tree(text);
  if (auto* err = std::get_if<std::string>(&parsed)) ADD_FAILURE() << "fixture JSON: " << *err;
  return std::get<JsonNode>(std::move(parsed));
}

// The error text of decoding `args` for `command`, or "" when it decodes.
std::string decode_error(const std::string& command, const std::string& args) {
  const JsonNode n = tree(args);
  // Generic because the decoders return different variant types; what they share is the
  // std::string alternative for errors. The string is copied out, so nothing returned refers to n.
  auto error_of = [](const auto& d) {
    const std::string* e = std::get_if<std::string>(&d);
    return e ? *e : std::string();
  };
  if (command == "expand_image_paths") return error_of(decode_expand_args(n));
  if (command == "upload_image") return error_of(decode_upload_args(n));
  if (command == "export_txt") return error_of(decode_export_txt_args(n));
  if (command == "export_xlsx") return error_of(decode_export_xlsx_args(n));
  // A mistyped command yields this text, which equals no expected value in the tables, so the row
  // fails instead of passing as decoded.
  return "no such command in the test";
}

// A row for the commands other than export_xlsx. Plain pointers are enough because these texts are
// literals; the xlsx rows are joined at run time and need std::string.
struct Case {
  const char* command;
  const char* args;
  const char* want;  // "" when the arguments decode
};

// A valid item, used alone and also as the good element at index 0 before a faulty one, whose
// error must then name index 1.
const std::string kItem = R"({"fileName":"a.png","url":"https://x/a.png"})";

TEST(DecodingTable, EachRuleAndItsText) {
  const std::string xlsx_head = R"("path":"/tmp/o.xlsx","mode":"vertical")";
  // xlsx_head leaves out the braces, perRow and items so that a row can supply its own. xlsx_ok
  // adds valid ones, which leaves the optional labels and isRtl to vary.
  const std::string xlsx_ok = xlsx_head + R"(,"perRow":20,"items":[)" + kItem + "]";
  // How a number is written decides its kind. 20.0 is floating point although whole, so it is an
  // invalid type; -1 and 18446744073709551616 are integers out of range, so they are an invalid
  // value. The limit 2^64 - 1 = 18446744073709551615 passes. Messages quote the number as written,
  // so 1e400 and the 400 nines come back intact. Within an item a repeated known key is an error,
  // but a repeated unknown one is ignored, and faults carry the index of the element.
  const std::string cases_xlsx[][2] = {
      {"{" + xlsx_ok + "}", ""},
      {"{" + xlsx_head + R"(,"perRow":-1,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid value: integer `-1`, expected a 64-bit unsigned "
       "integer"},
      {"{" + xlsx_head + R"(,"perRow":2.5,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid type: floating point `2.5`, expected a 64-bit "
       "unsigned integer"},
      {"{" + xlsx_head + R"(,"perRow":20.0,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid type: floating point `20.0`, expected a 64-bit "
       "unsigned integer"},
      {"{" + xlsx_head + R"(,"perRow":18446744073709551616,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid value: integer `18446744073709551616`, expected a "
       "64-bit unsigned integer"},
      {"{" + xlsx_head + R"(,"perRow":18446744073709551615,"items":[]})", ""},
      // A number past double's range: refused where it is read, ignored where it is not.
      {"{" + xlsx_head + R"(,"perRow":1e400,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid type: floating point `1e400`, expected a 64-bit "
       "unsigned integer"},
      {"{" + xlsx_head + R"(,"perRow":)" + std::string(400, '9') + R"(,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid value: integer `" + std::string(400, '9') +
           "`, expected a 64-bit unsigned integer"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":[{"fileName":"b","url":"u","size":-1e400}],"x":1e400})", ""},
      {"{" + xlsx_head + R"(,"perRow":"20","items":[]})",
       "invalid args `perRow` for command `export_xlsx`: invalid type: string \"20\", expected a 64-bit unsigned "
       "integer"},
      {"{" + xlsx_head + R"(,"items":[]})",
       "invalid args `perRow` for command `export_xlsx`: command export_xlsx missing required key perRow"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":{}})",
       "invalid args `items` for command `export_xlsx`: invalid type: map, expected a sequence"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":[)" + kItem + R"(,{"fileName":"b.png"}]})",
       "invalid args `items` for command `export_xlsx`: missing field `url` at index 1"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":[{"fileName":"b","url":"u","fileName":"c"}]})",
       "invalid args `items` for command `export_xlsx`: duplicate field `fileName` at index 0"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":[{"fileName":"b","url":7}]})",
       "invalid args `items` for command `export_xlsx`: invalid type: integer `7`, expected a string at index 0"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":["a.png"]})",
       "invalid args `items` for command `export_xlsx`: invalid type: string \"a.png\", expected an ExportItem "
       "object at index 0"},
      {"{" + xlsx_head + R"(,"perRow":1,"items":[{"fileName":"b","url":"u","extra":1,"extra":2}]})", ""},
      {"{" + xlsx_ok + R"(,"labels":null,"isRtl":null})", ""},
      {"{" + xlsx_ok + R"(,"labels":{"fileName":"F","fileStem":"S","result":"R"}})",
       "invalid args `labels` for command `export_xlsx`: missing field `imagePrefix`"},
      {"{" + xlsx_ok + R"(,"labels":{"fileName":"F","fileStem":"S","result":"R","imagePrefix":"I","result":"Q"}})",
       "invalid args `labels` for command `export_xlsx`: duplicate field `result`"},
      {"{" + xlsx_ok + R"(,"labels":[]})",
       "invalid args `labels` for command `export_xlsx`: invalid type: sequence, expected an XlsxLabels object"},
      {"{" + xlsx_ok + R"(,"isRtl":"yes"})",
       "invalid args `isRtl` for command `export_xlsx`: invalid type: string \"yes\", expected a boolean"},
      // The first bad argument in table order is the one reported.
      {R"({"path":1,"mode":2,"perRow":-1})",
       "invalid args `path` for command `export_xlsx`: invalid type: integer `1`, expected a string"},
      {R"({"path":"p","perRow":-1})",
       "invalid args `mode` for command `export_xlsx`: command export_xlsx missing required key mode"},
  };
  // Column 0 is the argument text and column 1 the expected error. The text is streamed as well,
  // to tell which row of the loop failed.
  for (const auto& c : cases_xlsx) EXPECT_EQ(decode_error("export_xlsx", c[0]), c[1]) << c[0];

  // For a required argument an absent key and a null are told apart: the first reports a missing
  // key, the second an invalid type. For the optional albumId null counts as absent. Keys match by
  // case, so Paths does not supply paths. Arguments that are not an object, such as [] or null,
  // hold no keys and report the required one as missing.
  const Case cases[] = {
      {"expand_image_paths", R"({"paths":[]})", ""},
      {"expand_image_paths", R"({"paths":["/a","/b"],"other":1})", ""},
      {"expand_image_paths", R"({"paths":"/a"})",
       "invalid args `paths` for command `expand_image_paths`: invalid type: string \"/a\", expected a sequence"},
      {"expand_image_paths", R"({"paths":["/a",3]})",
       "invalid args `paths` for command `expand_image_paths`: invalid type: integer `3`, expected a string at index "
       "1"},
      {"expand_image_paths", R"({"paths":null})",
       "invalid args `paths` for command `expand_image_paths`: invalid type: null, expected a sequence"},
      {"expand_image_paths", R"({"Paths":[]})",
       "invalid args `paths` for command `expand_image_paths`: command expand_image_paths missing required key "
       "paths"},
      {"expand_image_paths", R"([])",
       "invalid args `paths` for command `expand_image_paths`: command expand_image_paths missing required key "
       "paths"},
      {"expand_image_paths", R"(null)",
       "invalid args `paths` for command `expand_image_paths`: command expand_image_paths missing required key "
       "paths"},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":""})", ""},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":"","albumId":null,"isGuest":true})", ""},
      {"upload_image", R"({"apiUrl":"","apiKey":""})",
       "invalid args `filePath` for command `upload_image`: command upload_image missing required key filePath"},
      {"upload_image", R"({"filePath":null,"apiUrl":"","apiKey":""})",
       "invalid args `filePath` for command `upload_image`: invalid type: null, expected a string"},
      {"upload_image", R"({"filePath":"/f.png","apiKey":""})",
       "invalid args `apiUrl` for command `upload_image`: command upload_image missing required key apiUrl"},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":false})",
       "invalid args `apiKey` for command `upload_image`: invalid type: boolean `false`, expected a string"},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":"","albumId":12})",
       "invalid args `albumId` for command `upload_image`: invalid type: integer `12`, expected a string"},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":"","isGuest":"true"})",
       "invalid args `isGuest` for command `upload_image`: invalid type: string \"true\", expected a boolean"},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":"","isGuest":1})",
       "invalid args `isGuest` for command `upload_image`: invalid type: integer `1`, expected a boolean"},
      {"export_txt", R"({"path":"/o.txt","content":""})", ""},
      {"export_txt", R"({"path":"/o.txt"})",
       "invalid args `content` for command `export_txt`: command export_txt missing required key content"},
      {"export_txt", R"({"path":["/o.txt"],"content":""})",
       "invalid args `path` for command `export_txt`: invalid type: sequence, expected a string"},
      {"export_txt", R"({"path":"/o.txt","content":{"a":1}})",
       "invalid args `content` for command `export_txt`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.command, c.args), c.want) << c.command << " " << c.args;
}

// An empty error shows only that decoding succeeded; these blocks show that the values land in the
// right fields.
TEST(DecodingTable, DecodedValues) {
  {
    auto d = decode_upload_args(tree(R"({"filePath":"/p/ü.png","apiUrl":"u","apiKey":"k","albumId":null})"));
    // std::get throws if d holds the error string, so a failed decode ends the test here. The
    // reference points into d, which has to outlive it.
    const auto& a = std::get<corvane::upload::UploadArgs>(d);
    EXPECT_EQ(a.file_path, "/p/ü.png");
    EXPECT_EQ(a.api_url, "u");
    EXPECT_EQ(a.api_key, "k");
    EXPECT_FALSE(a.album_id.has_value());
    EXPECT_FALSE(a.is_guest.has_value());
  }
  {
    auto d = decode_upload_args(tree(R"({"filePath":"f","apiUrl":"","apiKey":"","albumId":"","isGuest":false})"));
    const auto& a = std::get<corvane::upload::UploadArgs>(d);
    // An empty string is a value and not an absence: null in the block above gives no album_id,
    // while an empty text gives one. The ASSERT guards the dereference that follows.
    ASSERT_TRUE(a.album_id.has_value());
    EXPECT_EQ(*a.album_id, "");
    // Holds only if the flag is present and false; an argument left out gives an empty optional,
    // as in the first block.
    EXPECT_EQ(a.is_guest, std::optional<bool>(false));
  }
  {
    // A repeated top-level key counts as its last value.
    auto d = decode_expand_args(tree(R"({"paths":"not used","paths":["/x"]})"));
    EXPECT_EQ(std::get<ExpandArgs>(d).paths, std::vector<std::string>{"/x"});
  }
  {
    // The first item has url before fileName and an extra note, so fields must be found by key and
    // not by position.
    auto d = decode_export_xlsx_args(tree(
        R"({"path":"p","mode":"horizontal","perRow":18446744073709551615,"isRtl":true,"ignored":[1,2],)"
        R"("items":[{"url":"u1","fileName":"f1","note":"x"},{"fileName":"f2","url":"u2"}],)"
        R"("labels":{"fileName":"","fileStem":"S","result":"R","imagePrefix":"Bild "}})"));
    const auto& a = std::get<ExportXlsxArgs>(d);
    EXPECT_EQ(a.mode, "horizontal");
    // A double would round this up to 2^64, so an exact match rules out a detour through floating
    // point.
    EXPECT_EQ(a.per_row, 18446744073709551615ull);
    ASSERT_EQ(a.items.size(), 2u);
    EXPECT_EQ(a.items[0].file_name, "f1");
    EXPECT_EQ(a.items[0].url, "u1");
    EXPECT_EQ(a.items[1].file_name, "f2");
    ASSERT_TRUE(a.labels.has_value());
    EXPECT_EQ(a.labels->file_name, "");
    EXPECT_EQ(a.labels->image_prefix, "Bild ");
    EXPECT_EQ(a.is_rtl, std::optional<bool>(true));
  }
  {
    // A perRow of 0 and the mode v both decode, so at this stage neither is held to the values
    // used in the other tests.
    auto d = decode_export_xlsx_args(tree(R"({"path":"p","mode":"v","perRow":0,"items":[]})"));
    const auto& a = std::get<ExportXlsxArgs>(d);
    EXPECT_EQ(a.per_row, 0u);
    EXPECT_FALSE(a.labels.has_value());
    EXPECT_FALSE(a.is_rtl.has_value());
  }
}

TEST(DecodingTable, LongTextIsCutInTheMessage) {
  // 500 characters against a limit of 80: the message keeps the first 80 and puts three dots
  // before the closing quote.
  const std::string long_text(500, 'x');
  const std::string err = decode_error("expand_image_paths", R"({"paths":")" + long_text + R"("})");
  EXPECT_EQ(err, "invalid args `paths` for command `expand_image_paths`: invalid type: string \"" +
                     std::string(80, 'x') + "...\", expected a sequence");
}

}  // namespace
