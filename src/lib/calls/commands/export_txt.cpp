// export_txt: the page's text written to a file, replacing it whole.
#include "exporting/export_txt.h"

#include "calls/command.h"

namespace corvane::calls {
namespace {

struct ExportTxtArgs {
  std::string path;
  std::string content;
};

// The && stops at the first failure, so when path fails its error stands and content is not read.
bool decode(ArgsDecoder& d, ExportTxtArgs& a) { return d.text("path", a.path) && d.text("content", a.content); }

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::export_txt>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::export_txt>(CallArgs& args, const CommandEnv&, const ReplyPtr& reply) {
  // export_txt hands back its status directly, so the reply is answered before this returns and a
  // reference into args is enough.
  const auto& a = args_as<ExportTxtArgs>(args);
  answer_null_or_error(*reply, exporting::export_txt(a.path, a.content));
}

}  // namespace corvane::calls
