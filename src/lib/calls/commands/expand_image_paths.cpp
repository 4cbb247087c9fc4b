// expand_image_paths: dropped paths become the image files below them, in natural order.
#include "calls/commands/expand_image_paths.h"

#include <malloc.h>

#include <cstdint>

#include "calls/command.h"
#include "paths/image_paths.h"
#include "text/utf8.h"

namespace corvane::calls {
namespace {

bool decode(ArgsDecoder& d, ExpandArgs& a) {
  std::optional<bool> with_sizes;
  if (!(d.text_array("paths", a.paths) && d.optional_boolean("withSizes", with_sizes))) return false;
  a.with_sizes = with_sizes.value_or(false);
  return true;
}

// Written straight as text: a million paths never become a JSON value first.
// A path that needs escapes or repair goes through the library, so the text
// is the one it would write.
std::string paths_json(const std::vector<std::string>& paths) {
  std::size_t size = 2;
  for (const std::string& p : paths) size += p.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    const std::string& p = paths[i];
    // One pass without branches over the bytes: what needs an escape, and whether any is past ASCII.
    unsigned escapes = 0;
    unsigned high = 0;
    for (const char c : p) {
      const auto b = static_cast<unsigned char>(c);
      escapes |= static_cast<unsigned>(b < 0x20) | static_cast<unsigned>(b == '"') | static_cast<unsigned>(b == '\\');
      high |= b;
    }
    if (!escapes && (high < 0x80 || text::is_valid_utf8(p))) {
      out += '"';
      out += p;
      out += '"';
    } else {
      out += json_text(p);
    }
  }
  out += ']';
  return out;
}

// `{"paths":[...],"sizes":[...],"mtimes":[...]}`, a value null where the file could not tell it.
std::string sized_paths_json(const std::vector<std::string>& paths, const std::vector<paths::FileFacts>& facts) {
  std::string out = "{\"paths\":";
  out += paths_json(paths);
  out += ",\"sizes\":[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i) out += ',';
    out += facts[i].size < 0 ? std::string("null") : std::to_string(facts[i].size);
  }
  out += "],\"mtimes\":[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i) out += ',';
    out += facts[i].mtime_ms ? std::to_string(*facts[i].mtime_ms) : std::string("null");
  }
  out += "]}";
  return out;
}

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::expand_image_paths>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::expand_image_paths>(CallArgs& args, const CommandEnv&, const ReplyPtr& reply) {
  std::string json;
  {
    const auto& a = args_as<ExpandArgs>(args);
    if (a.with_sizes) {
      std::vector<paths::FileFacts> facts;
      const std::vector<std::string> found = paths::expand_image_paths(a.paths, facts);
      json = sized_paths_json(found, facts);
    } else {
      json = paths_json(paths::expand_image_paths(a.paths));
    }
  }  // the paths go before the answer is passed on
  // A million freed paths would otherwise stay resident while the web view makes its copies of the answer.
  malloc_trim(0);
  reply->ok(std::move(json));
}

}  // namespace corvane::calls
