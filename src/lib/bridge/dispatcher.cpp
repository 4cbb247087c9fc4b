/*
 * Takes a call by name, runs it on the pool and answers it through a shared ReplyOnce. dispatch
 * settles unknown names and refused calls on the caller's thread, and queues the rest for run,
 * which parses the JSON, decodes the arguments and calls the command. Exports and path expansion
 * are answered before run returns, while an upload is answered from its own callback.
 */
#include "bridge/dispatcher.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <variant>

#include "bridge/command_args.h"
#include "bridge/json_tree.h"
#include "bridge/reply_once.h"
#include "exporting/export_txt.h"
#include "exporting/export_xlsx.h"
#include "paths/image_paths.h"
#include "upload/upload_image.h"

namespace corvane::bridge {
namespace {

// A name listed here also needs a branch in run, or it passes is_command and is then answered as
// not found.
constexpr std::array<std::string_view, 4> kCommands = {"expand_image_paths", "upload_image", "export_txt",
                                                       "export_xlsx"};

// Null when decoding succeeded; otherwise it points into `d` and is valid only as long as `d` is.
template <typename T>
const std::string* decode_error(const Decoded<T>& d) {
  return std::get_if<std::string>(&d);
}

std::string paths_json(const std::vector<std::string>& paths) {
  // File names need not be valid UTF-8, and dump would throw on bad bytes by default; the replace
  // handler puts U+FFFD in their place.
  return nlohmann::json(paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer_export(ReplyOnce& reply, const std::optional<std::string>& error) {
  if (error) {
    reply.fail(*error);
  } else {
    reply.ok("null");
  }
}

}  // namespace

bool Dispatcher::is_command(std::string_view name) {
  for (std::string_view c : kCommands) {
    if (c == name) return true;
  }
  return false;
}

void Dispatcher::dispatch(std::string_view name, std::string_view args_json, ReplyFn done) {
  std::shared_ptr<ReplyOnce> reply;
  try {
    reply = std::make_shared<ReplyOnce>(std::string(name), std::move(done));
    if (!is_command(name)) {
      reply->fail("command " + std::string(name) + " not found");
      return;
    }
    if (!accepting_) {
      reply->fail("command " + std::string(name) + " refused: the application is shutting down");
      return;
    }
    // Name and arguments are copied because the caller's views may be gone when the pool gets to
    // the task.
    context_.pool.submit([this, name = std::string(name), args = std::string(args_json), reply] { run(name, args, reply); });
  } catch (...) {
    // Only allocation can fail here; whoever holds `done` now answers it.
    try {
      const std::string text = "command " + std::string(name) + " could not start";
      if (reply) {
        reply->fail(text);
      } else if (done) {
        // Without a ReplyOnce the callback is answered directly; the test before it matters
        // because calling an empty std::function throws.
        done(Reply{false, {}, text});
      }
    } catch (...) {
    }
  }
}

void Dispatcher::run(const std::string& name, const std::string& args_json, const std::shared_ptr<ReplyOnce>& reply) {
  try {
    auto parsed = parse_json_tree(args_json);
    if (auto* err = std::get_if<std::string>(&parsed)) {
      reply->fail("invalid args for command `" + name + "`: " + *err);
      return;
    }
    const JsonNode& args = std::get<JsonNode>(parsed);

    if (name == "expand_image_paths") {
      auto d = decode_expand_args(args);
      // The cast to void lets a function without a result answer and leave in one statement.
      if (auto* err = decode_error(d)) return void(reply->fail(*err));
      reply->ok(paths_json(paths::expand_image_paths(std::get<ExpandArgs>(d).paths)));
    } else if (name == "export_txt") {
      auto d = decode_export_txt_args(args);
      if (auto* err = decode_error(d)) return void(reply->fail(*err));
      const auto& a = std::get<ExportTxtArgs>(d);
      answer_export(*reply, exporting::export_txt(a.path, a.content));
    } else if (name == "export_xlsx") {
      auto d = decode_export_xlsx_args(args);
      if (auto* err = decode_error(d)) return void(reply->fail(*err));
      const auto& a = std::get<ExportXlsxArgs>(d);
      answer_export(*reply, exporting::export_xlsx(a.path, a.mode, a.per_row, a.items, a.labels, a.is_rtl));
    } else if (name == "upload_image") {
      auto d = decode_upload_args(args);
      if (auto* err = decode_error(d)) return void(reply->fail(*err));
      // The callback holds its own reference to the reply, which keeps it alive after run has
      // returned.
      upload::upload_image(std::move(std::get<upload::UploadArgs>(d)), context_,
                           [reply](upload::UploadOutcome outcome) {
                             // A plain string is a failed call; an UploadResult is sent as a
                             // successful answer.
                             if (auto* fatal = std::get_if<std::string>(&outcome)) {
                               reply->fail(*fatal);
                             } else {
                               reply->ok(upload::to_json_text(std::get<upload::UploadResult>(outcome)));
                             }
                           });
    } else {
      reply->fail("command " + name + " not found");
    }
  } catch (const std::exception& e) {
    reply->fail("command " + name + " failed: " + e.what());
  } catch (...) {
    reply->fail("command " + name + " failed");
  }
}

}  // namespace corvane::bridge
