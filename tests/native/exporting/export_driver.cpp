// Test driver: runs export_txt and export_xlsx from JSON lines on standard input,
// {"id":1,"cmd":"export_xlsx","args":{...}}, answering {"id":1,"ok":null} or
// {"id":1,"err":"..."} a line, so that outside readers can check the files it writes.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "exporting/export_txt.h"
#include "exporting/export_xlsx.h"

namespace ex = corvane::exporting;
using nlohmann::json;

namespace {

// Gives nullopt on success and the error text otherwise. A missing or wrongly typed argument makes
// at() or get() throw, which main turns into an answer.
std::optional<std::string> run(const std::string& cmd, const json& args) {
  if (cmd == "export_txt") {
    return ex::export_txt(args.at("path").get<std::string>(), args.at("content").get<std::string>());
  }
  if (cmd == "export_xlsx") {
    std::vector<ex::ExportItem> items;
    for (const json& it : args.at("items")) {
      items.push_back({it.at("fileName").get<std::string>(), it.at("url").get<std::string>()});
    }
    std::optional<ex::XlsxLabels> labels;
    // contains comes first because operator[] on a const json needs the key to exist. A null
    // counts as absent.
    if (args.contains("labels") && !args["labels"].is_null()) {
      const json& l = args["labels"];
      labels = ex::XlsxLabels{l.at("fileName").get<std::string>(), l.at("fileStem").get<std::string>(),
                              l.at("result").get<std::string>(), l.at("imagePrefix").get<std::string>()};
    }
    std::optional<bool> rtl;
    if (args.contains("isRtl") && !args["isRtl"].is_null()) rtl = args["isRtl"].get<bool>();
    return ex::export_xlsx(args.at("path").get<std::string>(), args.at("mode").get<std::string>(),
                           args.at("perRow").get<std::uint64_t>(), items, labels, rtl);
  }
  // Returned like an export's own error, so it lacks the "driver: " prefix.
  return "unknown command " + cmd;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json answer;
    // The try sits inside the loop, so a line that fails to parse gets an answer and reading goes
    // on.
    try {
      const json call = json::parse(line);
      // Set before the command runs, so an error thrown later still carries the id; a line that
      // does not parse is answered without one.
      answer["id"] = call.at("id");
      if (auto err = run(call.at("cmd").get<std::string>(), call.at("args"))) {
        answer["err"] = *err;
      } else {
        answer["ok"] = nullptr;
      }
    } catch (const std::exception& e) {
      answer["err"] = std::string("driver: ") + e.what();
    }
    // std::endl flushes, so a caller waiting on a pipe gets the answer at once.
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
