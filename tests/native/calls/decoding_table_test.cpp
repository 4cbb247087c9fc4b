/*
 * Pins down which arguments each command accepts, the exact text of each refusal and the values
 * that come out. Most tests go through kDecode, which looks the name up in the call table, checks
 * its runner and calls decode_command; tables of cases then compare the error text, where an empty
 * text means the arguments decoded. Other tests read the typed result field by field. The call
 * table itself is checked too, for names, runners and permissions. The error texts are compared
 * whole, so changing a decoder's wording means changing the cases here.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "call_decoding.h"
#include "calls/command.h"
#include "calls/commands/expand_image_paths.h"
#include "calls/commands/export_xlsx.h"
#include "calls/commands/history_query.h"
#include "calls/commands/history_restore.h"

namespace {

using namespace corvane::calls;

using corvane::test::Case;

// `args` decoded as the dispatcher decodes them.
const corvane::test::CallDecoding kDecode{Runner::Command, decode_command};

std::string decode_error(const std::string& name, const std::string& args) { return kDecode.error(name, args); }

// T must be the very type the command's decoder stores, as the any_cast behind it throws on any
// other. If the arguments are refused, the test is marked failed but goes on with an empty T, so
// later checks may fail as a consequence.
template <typename T>
T decoded(const std::string& name, const std::string& args) {
  return kDecode.value<T>(name, args);
}

// A complete item with just the two required fields. The cases put it before a faulty item to show
// that the reported index is that of the faulty one, 1 rather than 0.
const std::string kItem = R"({"fileName":"a.png","url":"https://x/a.png"})";

TEST(DecodingTable, EachRuleAndItsText) {
  // Holds the arguments that come before perRow in table order. Since the first bad argument is
  // the one reported, these must be valid for a fault in perRow or items to show up.
  const std::string xlsx_head = R"("path":"/tmp/o.xlsx","mode":"vertical")";
  // Has every required argument but no closing brace, so that a case can append labels or isRtl
  // and then close the object itself.
  const std::string xlsx_ok = xlsx_head + R"(,"perRow":20,"items":[)" + kItem + "]";
  // Each row is the argument text and the expected error. The rows are std::string because many
  // are put together at run time, which the const char* members of Case could not own. For perRow,
  // 18446744073709551615 is the largest 64-bit unsigned value and decodes; one more is refused as
  // an invalid value. 20.0 is refused as an invalid type although it is whole, because the way the
  // number is written decides. A repeated field in an item is an error only if the field is known:
  // fileName twice is refused, extra twice is ignored.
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
  for (const auto& c : cases_xlsx) EXPECT_EQ(decode_error("export_xlsx", c[0]), c[1]) << c[0];

  // Null counts as absent for an optional argument such as withSizes or albumId, but is a type
  // error for a required one such as paths. Arguments that are not an object, like [] or null, act
  // as an object without keys: expand_image_paths then reports its missing paths, while
  // history_clear decodes. Keys are matched by exact case, so Paths does not supply paths. As with
  // perRow, the notation counts: a limit of 1e2 is a floating point number, not the integer 100.
  const Case cases[] = {
      {"expand_image_paths", R"({"paths":[]})", ""},
      {"expand_image_paths", R"({"paths":["/a","/b"],"other":1})", ""},
      {"expand_image_paths", R"({"paths":[],"withSizes":true})", ""},
      {"expand_image_paths", R"({"paths":[],"withSizes":null})", ""},
      {"expand_image_paths", R"({"paths":[],"withSizes":1})",
       "invalid args `withSizes` for command `expand_image_paths`: invalid type: integer `1`, expected a boolean"},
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
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":"","accountName":"Ann"})", ""},
      {"upload_image", R"({"filePath":"/f.png","apiUrl":"","apiKey":"","accountName":["Ann"]})",
       "invalid args `accountName` for command `upload_image`: invalid type: sequence, expected a string"},
      {"history_query", R"({"limit":200,"text":"a","before":17})", ""},
      {"history_query", R"({"limit":1e2})",
       "invalid args `limit` for command `history_query`: invalid type: floating point `1e2`, expected a 64-bit "
       "integer"},
      {"history_query", R"({"text":"a"})",
       "invalid args `limit` for command `history_query`: command history_query missing required key limit"},
      {"history_query", R"({"limit":1000,"before":-1})", ""},
      {"history_delete", R"({"ids":[1,-2,9007199254740993]})", ""},
      {"history_delete", R"({"ids":[1.0]})",
       "invalid args `ids` for command `history_delete`: invalid type: floating point `1.0`, expected a 64-bit integer "
       "at index 0"},
      {"history_clear", "null", ""},
      {"history_restore", R"({"entries":[]})", ""},
      {"history_restore", R"({"entries":{}})",
       "invalid args `entries` for command `history_restore`: invalid type: map, expected a sequence"},
      {"history_restore", R"({"entries":[7]})",
       "invalid args `entries` for command `history_restore`: invalid type: integer `7`, expected a history entry "
       "object at index 0"},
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

TEST(DecodingTable, DecodedValues) {
  {
    // The null albumId must end up as an empty optional, just like isGuest, which is not sent at
    // all. The path checks that text outside ASCII comes through unchanged.
    const auto a = decoded<corvane::upload::UploadArgs>(
        "upload_image", R"({"filePath":"/p/ü.png","apiUrl":"u","apiKey":"k","albumId":null})");
    EXPECT_EQ(a.file_path, "/p/ü.png");
    EXPECT_EQ(a.api_url, "u");
    EXPECT_EQ(a.api_key, "k");
    EXPECT_FALSE(a.album_id.has_value());
    EXPECT_FALSE(a.is_guest.has_value());
  }
  {
    // An empty text and false are values the caller gave, so both optionals must be filled.
    // Compare the null albumId above, which leaves its optional empty.
    const auto a = decoded<corvane::upload::UploadArgs>(
        "upload_image", R"({"filePath":"f","apiUrl":"","apiKey":"","albumId":"","isGuest":false})");
    ASSERT_TRUE(a.album_id.has_value());
    EXPECT_EQ(*a.album_id, "");
    EXPECT_EQ(a.is_guest, std::optional<bool>(false));
  }
  {
    // A repeated top-level key counts as its last value.
    const auto a = decoded<ExpandArgs>("expand_image_paths", R"({"paths":"not used","paths":["/x"]})");
    // The first paths value has the wrong type as well, yet raises no error: a value that is
    // replaced later is not checked.
    EXPECT_EQ(a.paths, std::vector<std::string>{"/x"});
  }
  {
    // The two items give their fields in opposite order, and the unknown keys ignored and note are
    // skipped, so fields are matched by name and not by position.
    const auto a = decoded<ExportXlsxArgs>(
        "export_xlsx", R"({"path":"p","mode":"horizontal","perRow":18446744073709551615,"isRtl":true,"ignored":[1,2],)"
                       R"("items":[{"url":"u1","fileName":"f1","note":"x"},{"fileName":"f2","url":"u2"}],)"
                       R"("labels":{"fileName":"","fileStem":"S","result":"R","imagePrefix":"Bild "}})");
    EXPECT_EQ(a.mode, "horizontal");
    // This value must not pass through a double on its way: the nearest double is
    // 18446744073709551616, which no longer fits in 64 bits.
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
    // Decoding checks types, not meaning: a perRow of 0 and a mode of "v" both pass. Code that
    // uses these values cannot take the decoding as proof that they make sense.
    const auto a = decoded<ExportXlsxArgs>("export_xlsx", R"({"path":"p","mode":"v","perRow":0,"items":[]})");
    EXPECT_EQ(a.per_row, 0u);
    EXPECT_FALSE(a.labels.has_value());
    EXPECT_FALSE(a.is_rtl.has_value());
  }
}

// The export's items are decoded while the text is read; what the reader
// sees later must still decide, as with any other argument.
TEST(DecodingTable, ExportItemsReadAsTheyComeFollowTheWholeText) {
  // Valid values for the arguments that precede items. Its length matters to the parse error case
  // below: the brace, this head, the items key and the bad array take 60 characters and the x key
  // with its comma and colon 5 more, so the broken literal starts at column 66. Changing head or
  // bad moves that column.
  const std::string head = R"("path":"p","mode":"v","perRow":1)";
  const std::string bad = R"([{"fileName":"a"}])";
  const std::string missing_url = "invalid args `items` for command `export_xlsx`: missing field `url` at index 0";
  // Reading items early must not make their faults final early. A fault found in an array has to
  // be held back until the text has ended, because a later items key may replace that array, a
  // syntax error further on takes precedence, and so does a fault in an argument earlier in table
  // order, such as the missing mode.
  const std::string cases[][2] = {
      // A repeated key: the last array is the one decoded, and only its faults count.
      {"{" + head + R"(,"items":)" + bad + R"(,"items":[)" + kItem + "]}", ""},
      {"{" + head + R"(,"items":[)" + kItem + R"(],"items":)" + bad + "}", missing_url},
      {"{" + head + R"(,"items":[)" + kItem + R"(],"items":"x"})",
       "invalid args `items` for command `export_xlsx`: invalid type: string \"x\", expected a sequence"},
      // A broken text is refused as such even after a bad item was read.
      {"{" + head + R"(,"items":)" + bad + R"(,"x":tru})",
       "invalid args for command `export_xlsx`: parse error at line 1, column 66: invalid literal"},
      // An earlier argument's fault is reported before the items'.
      {R"({"path":"p","perRow":1,"items":)" + bad + "}",
       "invalid args `mode` for command `export_xlsx`: command export_xlsx missing required key mode"},
      // Elements of every kind, containers nested in them included.
      {"{" + head + R"(,"items":[)" + kItem + R"(,[[1],{"a":[]}]]})",
       "invalid args `items` for command `export_xlsx`: invalid type: sequence, expected an ExportItem object at "
       "index 1"},
      {"{" + head + R"(,"items":[)" + kItem + R"(,{"fileName":"b","url":{"u":["v"]}}]})",
       "invalid args `items` for command `export_xlsx`: invalid type: map, expected a string at index 1"},
      {"{" + head + R"(,"items":[)" + kItem + R"(,null]})",
       "invalid args `items` for command `export_xlsx`: invalid type: null, expected an ExportItem object at index "
       "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error("export_xlsx", c[0]), c[1]) << c[0];

  // Only the top level's "items" is read as it comes; one nested deeper is an ordinary value.
  const auto a = decoded<ExportXlsxArgs>("export_xlsx", "{" + head + R"(,"x":{"items":[1]},"items":[)" + kItem +
                                                            R"(,{"url":"u2","fileName":"f2","more":{"items":[2]}}]})");
  // Had a nested items array been taken for the real one, its 1 or 2 would have been refused as
  // not being an object, and the failed decoding would have left no items. The assertion also
  // guards the indexing below.
  ASSERT_EQ(a.items.size(), 2u);
  EXPECT_EQ(a.items[0].file_name, "a.png");
  EXPECT_EQ(a.items[0].url, "https://x/a.png");
  EXPECT_EQ(a.items[1].file_name, "f2");
  EXPECT_EQ(a.items[1].url, "u2");
}

TEST(DecodingTable, LongTextIsCutInTheMessage) {
  // Of the 500 characters the message keeps the first 80, then adds three dots inside the closing
  // quote. The cut applies to this quoted string; the 400-digit integer in the perRow cases is
  // reported in full.
  const std::string long_text(500, 'x');
  const std::string err = decode_error("expand_image_paths", R"({"paths":")" + long_text + R"("})");
  EXPECT_EQ(err, "invalid args `paths` for command `expand_image_paths`: invalid type: string \"" +
                     std::string(80, 'x') + "...\", expected a sequence");
}

}  // namespace

namespace {

// The same argument is optional for upload_image, where null decodes, but required for
// cancel_upload. A number is refused rather than turned into text, so 7 does not become "7".
TEST(DecodingTable, UploadIdsAreTexts) {
  const Case cases[] = {
      {"upload_image", R"({"filePath":"a","apiUrl":"u","apiKey":"k","uploadId":7})",
       "invalid args `uploadId` for command `upload_image`: invalid type: integer `7`, expected a string"},
      {"upload_image", R"({"filePath":"a","apiUrl":"u","apiKey":"k","uploadId":null})", ""},
      {"cancel_upload", "{}",
       "invalid args `uploadId` for command `cancel_upload`: command cancel_upload missing required key uploadId"},
      {"cancel_upload", R"({"uploadId":"t-1"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.command, c.args), c.want) << c.command << " " << c.args;
}

TEST(CallTable, NamesPermissionsAndRunners) {
  for (const char* n : {"expand_image_paths", "upload_image", "cancel_upload", "export_txt", "export_xlsx"}) {
    // find_call gives a null pointer for an unknown name, so the entry is asserted before it is
    // read. The assertion ends the whole test, not just this round of the loop.
    const CallEntry* e = find_call(n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_EQ(e->runner, Runner::Command) << n;
    EXPECT_TRUE(e->permitted_main) << n;
  }
  // What may be large runs on the pool; the upload starts its own work at once.
  EXPECT_TRUE(find_call("export_xlsx")->on_pool);
  EXPECT_FALSE(find_call("upload_image")->on_pool);
  EXPECT_FALSE(find_call("cancel_upload")->on_pool);
  // What the page needs to run uploads under the user's control.
  for (const char* n : {"clipboard:read", "clipboard:remove_pasted", "app:set_close_guard", "notify:send"}) {
    const CallEntry* e = find_call(n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_EQ(e->runner, Runner::Shell) << n;
    EXPECT_TRUE(e->permitted_main) << n;
  }
  // Names are compared exactly: another case, a trailing blank, a bare prefix such as export and
  // the empty name all find nothing.
  for (const char* n : {"Expand_image_paths", "UPLOAD_IMAGE", "export_txt ", "", "export", "App:Version"})
    EXPECT_EQ(find_call(n), nullptr) << n;
  for (const CallEntry& e : call_table()) {
    // The addresses are compared, not the names. If two entries shared a name, the lookup would
    // give the same entry for both, and the check would fail for the other one.
    EXPECT_EQ(find_call(e.name), &e) << e.name;  // each name once
    // The prefix is 7 characters long. For a shorter name substr returns the whole name, which
    // then simply does not match. Operations under this prefix must stay closed to the main
    // permission, so adding one with permitted_main set fails here.
    if (e.name.substr(0, 7) == "window:") {
      EXPECT_FALSE(e.permitted_main) << e.name;
    }
  }
}

TEST(CallTable, HistoryQueryTextIsTrimmed) {
  // The raw string leaves the escapes to the JSON reader, which turns them into a no-break space
  // and a tab. Trimming must therefore remove more than ASCII blanks to leave "Ann".
  auto decoded = decode_command(*find_call("history_query"), R"({"limit":5,"text":"  Ann\u00a0\t","before":9})");
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  const auto& a = args_as<HistoryQueryArgs>(*decoded);
  EXPECT_EQ(a.text, "Ann");
  EXPECT_EQ(a.limit, 5u);
  EXPECT_EQ(a.before, 9);
}

// One entry as history_query answers it; `change` replaces or (with a null value) drops members.
std::string restore_args(const std::string& change_key = "", const std::string& change_value = "") {
  // The values are raw JSON, so texts carry their own quotes and null is written bare. A vector
  // keeps the members in the order written here.
  std::vector<std::pair<std::string, std::string>> members = {
      {"id", "12"},
      {"filePath", R"("/p/a.png")"},
      {"fileName", R"("a.png")"},
      {"folder", R"("/p")"},
      {"size", "2048"},
      {"uploadedAt", R"("2026-12-19T05:30:00Z")"},
      {"account", R"("Ann")"},
      {"apiHost", R"("img.example")"},
      {"albumId", "null"},
      {"viewerUrl", R"("https://v")"},
      {"directUrl", R"("https://d")"},
      {"mediumUrl", R"("https://m")"},
      {"thumbUrl", R"("https://t")"},
  };
  std::string text = R"({"entries":[{)";
  bool first = true;
  for (auto& [key, value] : members) {
    if (key == change_key) {
      // An empty replacement drops the member altogether, which is how the missing field cases are
      // made. To send an empty text, the caller passes a pair of quotes instead.
      if (change_value.empty()) continue;
      // The replacement goes in unchecked, so it can bring further members along: a thumbUrl value
      // that continues with a comma and deleteUrl adds a second member after it. The repeated
      // account is made the same way.
      value = change_value;
    }
    // The comma depends on what has been written and not on the position in the list, because the
    // first member, id, may be the one dropped.
    if (!first) text += ",";
    first = false;
    text += "\"" + key + "\":" + value;
  }
  return text + "}]}";
}

TEST(CallTable, HistoryRestoreEntriesAreReadStrictly) {
  const auto entries =
      kDecode.value<HistoryRestoreArgs>("history_restore", restore_args("albumId", R"("alb")")).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, 12);
  EXPECT_EQ(entries[0].file_path, "/p/a.png");
  EXPECT_EQ(entries[0].size, 2048u);
  // The time is counted in seconds since the epoch in UTC: 20806 full days of 86400 seconds make
  // 1797638400, and 05:30 adds 19800.
  EXPECT_EQ(entries[0].uploaded_at, 1797658200);
  EXPECT_EQ(entries[0].album_id, std::optional<std::string>("alb"));
  EXPECT_EQ(entries[0].thumb_url, "https://t");
  // deleteUrl and expiresAt may be left out entirely, and then stay empty. albumId is different:
  // it may be null, but leaving it out is an error, as a case below shows.
  EXPECT_FALSE(entries[0].delete_url);
  EXPECT_FALSE(entries[0].expires_at);
  // Both optional members ride in on the replacement for thumbUrl, since the list of members has
  // no entry for them. The expiry lies exactly one day after the upload, hence the 86400 added
  // below.
  const auto with_delete = kDecode.value<HistoryRestoreArgs>(
      "history_restore",
      restore_args("thumbUrl", R"("https://t","deleteUrl":"https://d/delete/1","expiresAt":"2026-12-20T05:30:00Z")"));
  ASSERT_EQ(with_delete.entries.size(), 1u);
  EXPECT_EQ(with_delete.entries[0].delete_url, std::optional<std::string>("https://d/delete/1"));
  EXPECT_EQ(with_delete.entries[0].expires_at, 1797658200 + 86400);

  const std::string e = "invalid args `entries` for command `history_restore`: ";
  // Each row is the member to change, its raw JSON and the reason expected after the shared
  // prefix. The array size has to follow the number of rows: one row too many does not compile,
  // and one too few leaves a row of empty texts that changes nothing, decodes and so fails the
  // comparison. A time must be a real calendar day as well as have the right form, so the 31st of
  // February is refused. An id must be above zero: 0 has the right type but is an invalid value.
  const std::array<std::array<std::string, 3>, 14> cases = {{
      {"thumbUrl", R"("https://t","deleteUrl":7)",
       "field `deleteUrl`: invalid type: integer `7`, expected a string or null at index 0"},
      {"thumbUrl", R"("https://t","expiresAt":"soon")",
       "field `expiresAt`: invalid value: \"soon\", expected a time like \"2026-12-19T05:30:00Z\" or null at index 0"},
      {"id", "", "missing field `id` at index 0"},
      {"id", "0", "field `id`: invalid value: integer `0`, expected a positive integer at index 0"},
      {"id", R"("12")", "field `id`: invalid type: string \"12\", expected a 64-bit integer at index 0"},
      {"size", "-1", "field `size`: invalid type: integer `-1`, expected a 64-bit unsigned integer at index 0"},
      {"fileName", "null", "field `fileName`: invalid type: null, expected a string at index 0"},
      {"albumId", "", "missing field `albumId` at index 0"},
      {"albumId", "3", "field `albumId`: invalid type: integer `3`, expected a string or null at index 0"},
      {"thumbUrl", "", "missing field `thumbUrl` at index 0"},
      {"uploadedAt", R"("2026-02-31T05:30:00Z")",
       "field `uploadedAt`: invalid value: \"2026-02-31T05:30:00Z\", expected a time like \"2026-12-19T05:30:00Z\" at "
       "index 0"},
      {"uploadedAt", R"("2026-12-19 05:30:00")",
       "field `uploadedAt`: invalid value: \"2026-12-19 05:30:00\", expected a time like \"2026-12-19T05:30:00Z\" at "
       "index 0"},
      {"uploadedAt", "1797658200",
       "field `uploadedAt`: invalid type: integer `1797658200`, expected a string at index 0"},
      {"account", R"("Ann","account":"Bob")", "duplicate field `account` at index 0"},
  }};
  for (const auto& [key, value, reason] : cases) {
    EXPECT_EQ(kDecode.error("history_restore", restore_args(key, value)), e + reason) << key << " " << value;
  }
  // The folder follows from the path and is not read.
  EXPECT_EQ(kDecode.error("history_restore", restore_args("folder", "")), "");
  // Leaving the folder out and giving it a number both decode, whereas the same two changes to
  // albumId are refused above.
  EXPECT_EQ(kDecode.error("history_restore", restore_args("folder", "5")), "");
}

}  // namespace
