// The call line, the page message and argument decoding: the hand-written
// member splits agree with a full JSON reading of the text, the argument tree
// holds what the text says, and every call of the table either decodes or
// answers with its error text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "calls/call_message.h"
#include "calls/call_table.h"
#include "calls/command.h"
#include "calls/commands/export_xlsx.h"
#include "calls/json_tree.h"
#include "property.h"
#include "text/json_input.h"

namespace {

using corvane::calls::JsonNode;
using nlohmann::json;

// The reference reading: nlohmann's, after the same pass our readers make, so a
// number past double's range reads as 0 on both sides instead of spoiling the text.
json reference_parse(std::string_view text) {
  const auto input = corvane::text::prepare_json_input(text);
  if (!input) return json(json::value_t::discarded);
  return json::parse(input->text(), nullptr, false);
}

// The tree as nlohmann would hold it: a repeated key keeps its last value.
json to_json(const JsonNode& n) {
  switch (n.kind) {
    case JsonNode::Kind::Null:
      return nullptr;
    case JsonNode::Kind::Boolean:
      return n.boolean;
    case JsonNode::Kind::Integer:
      CORVANE_REQUIRE(n.integer < 0, "integers held as signed are negative");
      return n.integer;
    case JsonNode::Kind::Unsigned:
      return n.unsigned_value;
    case JsonNode::Kind::Float: {
      const json f = reference_parse(n.text);
      CORVANE_REQUIRE(f.is_number(), "a float keeps a number's source text");
      return f;
    }
    case JsonNode::Kind::String:
      return n.text;
    case JsonNode::Kind::Array: {
      json a = json::array();
      for (const JsonNode& item : n.items) a.push_back(to_json(item));
      return a;
    }
    case JsonNode::Kind::Object: {
      json o = json::object();
      for (const auto& [key, value] : n.members) o[key] = to_json(value);
      return o;
    }
  }
  std::abort();
}

namespace calls = corvane::calls;

// The export's decoder over the whole tree, read with nothing taken as it comes.
corvane::Result<calls::ExportXlsxArgs> decode_export_whole_tree(const calls::CallEntry& entry, std::string_view text) {
  auto parsed = calls::parse_json_tree(text);
  if (!parsed) return corvane::fail(std::move(parsed).error());
  calls::ArgsDecoder d("command", entry.name, parsed.value());
  calls::ExportXlsxArgs out;
  if (!calls::decode_export_xlsx_args(d, out)) return corvane::fail(corvane::ErrorKind::bad_arguments, d.error());
  return out;
}

bool same_export(const calls::ExportXlsxArgs& a, const calls::ExportXlsxArgs& b) {
  if (a.path != b.path || a.mode != b.mode || a.per_row != b.per_row || a.is_rtl != b.is_rtl ||
      a.labels.has_value() != b.labels.has_value() || a.items.size() != b.items.size())
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (a.items[i].file_name != b.items[i].file_name || a.items[i].url != b.items[i].url) return false;
  }
  return true;
}

// Every command of the table decodes `text`, a valid argument text, or names the argument and the
// call; the export decodes it as the whole tree read at once would.
void check_decoded(std::string_view text) {
  for (const calls::CallEntry& entry : calls::call_table()) {
    if (entry.runner != calls::Runner::Command) continue;
    const auto d = calls::decode_command(entry, std::string(text));
    if (entry.id == calls::CallId::export_xlsx) {
      const auto whole = decode_export_whole_tree(entry, text);
      CORVANE_REQUIRE(d.ok() == whole.ok(), "reading as it comes decodes or fails as the whole tree does");
      if (d.ok()) {
        CORVANE_REQUIRE(same_export(std::any_cast<const calls::ExportXlsxArgs&>(*d), *whole),
                        "an export's items read as they come are the items of the whole tree");
      } else {
        CORVANE_REQUIRE(d.error().text == whole.error().text, "reading as it comes fails with the same text");
      }
    }
    if (!d.ok()) {
      const std::string& error = d.error().text;
      CORVANE_REQUIRE(error.starts_with("invalid args `"), "a decoding failure names the argument");
      CORVANE_REQUIRE(error.find("` for ") != std::string::npos &&
                          error.find(" `" + std::string(entry.name) + "`: ") != std::string::npos,
                      "a decoding failure names the call");
    }
  }
}

// A page message split by hand holds the name and arguments a full reading finds.
void check_page_message(std::string_view text) {
  const auto message = corvane::calls::split_page_message(text);
  if (!message) return;
  const std::string_view args_text = text.substr(message->args_begin, message->args_size);
  const json whole = reference_parse(text);
  if (whole.is_discarded()) {
    // The name was read, so only the arguments can make it invalid; their reader must refuse them.
    CORVANE_REQUIRE(message->args_size > 0 && !(corvane::calls::parse_json_tree(args_text)).ok(),
                    "a message that is no JSON has arguments the reader refuses");
    return;
  }
  CORVANE_REQUIRE(whole.is_object(), "a valid message is an object");
  if (message->args_size == 0) {
    CORVANE_REQUIRE(whole["name"] == message->name, "the name is the message's name");
    CORVANE_REQUIRE(!whole.contains("args"), "a message without arguments has none");
    return;
  }
  CORVANE_REQUIRE(args_text.find('\0') == std::string_view::npos, "arguments of a valid message hold no NUL");
  const json args = reference_parse(args_text);
  if (args.is_discarded()) {
    // More members after the arguments (another name among them, say): the cut is no one JSON
    // value, and the one reading refuses it, so the call fails whatever name it was routed by.
    CORVANE_REQUIRE(!(corvane::calls::parse_json_tree(args_text)).ok(),
                    "arguments that are no one JSON value are refused");
    return;
  }
  CORVANE_REQUIRE(whole["name"] == message->name, "the name is the message's name");
  CORVANE_REQUIRE(args == whole["args"], "the arguments are the message's arguments");
}

void check_tree(std::string_view text, const json* expected) {
  const auto parsed = corvane::calls::parse_json_tree(text);
  if (!parsed) {
    const std::string* error = &parsed.error().text;
    CORVANE_REQUIRE(!error->empty(), "a refused text says why");
    // Refused on its own grounds only: a NUL or a byte order mark, deep nesting, or JSON's grammar.
    if (text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF") &&
        *error != "nesting deeper than 256 levels")
      CORVANE_REQUIRE(reference_parse(text).is_discarded(), "a text refused as a tree is not JSON");
    return;
  }
  CORVANE_REQUIRE(text.find('\0') == std::string_view::npos, "a text with a NUL byte was read as JSON");
  const json whole = reference_parse(text);
  CORVANE_REQUIRE(!whole.is_discarded(), "a text read as a tree is valid JSON");
  const JsonNode& tree = parsed.value();
  CORVANE_REQUIRE(to_json(tree) == whole, "the tree holds what the text says");
  if (expected) CORVANE_REQUIRE(whole == *expected, "the raw member is the member the line holds");

  check_decoded(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_page_message(text);
  const auto result = corvane::calls::parse_call_message(text);
  if (!result.call) {
    CORVANE_REQUIRE(!result.error.empty(), "a refused call says why");
    if (result.error == "malformed call: not valid JSON" && text.find('\0') == std::string_view::npos &&
        !text.starts_with("\xEF\xBB\xBF"))
      CORVANE_REQUIRE(reference_parse(text).is_discarded(), "a line refused as no JSON is no JSON");
    // Not a call, but maybe still arguments: the tree reader alone.
    check_tree(text, nullptr);
    return 0;
  }
  const auto& call = *result.call;
  CORVANE_REQUIRE(text.find('\0') == std::string_view::npos, "a call line with a NUL byte was accepted");
  const json whole = reference_parse(text);
  CORVANE_REQUIRE(whole.is_object(), "an accepted call is a JSON object");
  CORVANE_REQUIRE(whole.contains("cmd") && whole["cmd"].is_string() && whole["cmd"].get<std::string>() == call.cmd,
                  "cmd is the line's last cmd member");

  const json id = whole.contains("id") ? whole["id"] : json(nullptr);
  const json raw_id = reference_parse(call.id_json);
  CORVANE_REQUIRE(!raw_id.is_discarded() && raw_id == id, "the id is the line's last id member");

  const json answer = reference_parse(corvane::calls::format_answer_line(call.id_json, false, "x"));
  CORVANE_REQUIRE(answer.is_object() && answer["id"] == id && answer["err"] == "x", "the answer echoes the id");

  const json args = whole.contains("args") ? whole["args"] : json(nullptr);
  check_tree(call.args_json, &args);
  return 0;
}
