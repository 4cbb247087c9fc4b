// history_find_uploaded: which of the given files went up before, by content, to the same host and account.
// Each file is hashed here, on the pool, and looked up in the history; the answer has one entry or null a path.
#include <string>
#include <vector>

#include "calls/command.h"
#include "calls/commands/history_account.h"
#include "upload/content_hash.h"

namespace corvane::calls {
namespace {

struct FindUploadedArgs {
  std::vector<std::string> paths;
  std::string api_url;
  std::optional<bool> is_guest;
  std::optional<std::string> account_name;
};

bool decode(ArgsDecoder& d, FindUploadedArgs& a) {
  return d.text_array("paths", a.paths) && optional_text_or(d, "apiUrl", a.api_url) &&
         d.optional_boolean("isGuest", a.is_guest) && d.optional_text("accountName", a.account_name);
}

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::history_find_uploaded>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::history_find_uploaded>(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply) {
  history::Store* store = history_or_fail(env, *reply);
  if (!store) return;
  const auto& a = args_as<FindUploadedArgs>(args);
  const bool guest = a.is_guest.value_or(false);
  // A file that cannot be read is simply not known; its upload says why.
  std::vector<std::string> hashes;
  std::vector<std::size_t> hashed;  // the path each hash belongs to
  for (std::size_t i = 0; i < a.paths.size(); ++i) {
    if (auto hash = upload::hash_file(a.paths[i])) {
      hashes.push_back(std::move(*hash));
      hashed.push_back(i);
    }
  }
  auto found = store->find_uploaded(history_api_host(guest, a.api_url, env.context.settings),
                                    history_account(guest, a.account_name), hashes);
  if (!found) return void(reply->fail(found.error()));
  std::vector<std::optional<history::Entry>> by_path(a.paths.size());
  for (std::size_t k = 0; k < hashed.size(); ++k) by_path[hashed[k]] = std::move((*found)[k]);
  reply->ok(history::to_json_text(by_path));
}

}  // namespace corvane::calls
