// cancel_upload: stops the upload with this id wherever it is.
#include "calls/command.h"

namespace corvane::calls {
namespace {

struct CancelArgs {
  std::string upload_id;
};

bool decode(ArgsDecoder& d, CancelArgs& a) { return d.text("uploadId", a.upload_id); }

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::cancel_upload>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::cancel_upload>(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply) {
  reply->ok(upload::cancel_upload(args_as<CancelArgs>(args).upload_id, env.context.objects) ? "true" : "false");
}

}  // namespace corvane::calls
