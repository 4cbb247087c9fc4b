// Every name the page may call, in one table: the native commands and the
// shell's own operations, who runs each, whether window `main` may call it,
// and how its arguments decode. The dispatcher, the shell and its permission
// check all read this table; handlers are registered against its names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calls/args_decoder.h"
#include "calls/call_message.h"
#include "exporting/export_xlsx.h"
#include "upload/upload_image.h"

namespace corvane::calls {

struct NoArgs {};

struct ExpandArgs {
  std::vector<std::string> paths;
};

struct ExportTxtArgs {
  std::string path;
  std::string content;
};

struct ExportXlsxArgs {
  std::string path;
  std::string mode;
  std::uint64_t per_row = 0;
  std::vector<exporting::ExportItem> items;
  std::optional<exporting::XlsxLabels> labels;
  std::optional<bool> is_rtl;
};

struct UrlArgs {
  std::string url;
};

struct TitleArgs {
  std::string title;
};

struct OpenDialogArgs {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<FileFilterArg> filters;
};

struct SaveDialogArgs {
  std::string default_path;
  std::string title;
  std::vector<FileFilterArg> filters;
};

struct MessageArgs {
  std::string message;
  std::string title;
  std::string kind;  // "info" unless given
};

struct KeyArgs {
  std::string name;
};

struct CancelArgs {
  std::string upload_id;
};

struct PathArgs {
  std::string path;
};

// No message: the guard is cleared.
struct CloseGuardArgs {
  std::optional<std::string> message;
  std::string quit;
  std::string cancel;
};

struct NotifyArgs {
  std::string title;  // the product name unless given
  std::string body;
};

struct HistoryQueryArgs {
  std::string text;  // trimmed; empty: no filter
  std::optional<std::int64_t> before;
  std::uint32_t limit = 0;
};

struct HistoryDeleteArgs {
  std::vector<std::int64_t> ids;
};

struct KeySecretArgs {
  std::string name;
  std::string secret;
};

// The outcome of an upload asked for on the command line: the lines for standard output and the
// failures ("PATH: error text") for standard error.
struct UploadDoneArgs {
  std::string request;
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};

using CallArgs = std::variant<NoArgs, ExpandArgs, upload::UploadArgs, ExportTxtArgs, ExportXlsxArgs, UrlArgs,
                              TitleArgs, OpenDialogArgs, SaveDialogArgs, MessageArgs, KeyArgs, KeySecretArgs,
                              CancelArgs, PathArgs, CloseGuardArgs, NotifyArgs, HistoryQueryArgs, HistoryDeleteArgs,
                              UploadDoneArgs>;

template <typename T>
using Decoded = std::variant<T, std::string>;

enum class Runner {
  Command,  // the dispatcher, off the UI thread where it blocks
  Shell,    // the shell, on the UI thread
};

struct CallEntry {
  std::string_view name;  // matched exactly, case included
  Runner runner;
  // Decoded and run on the blocking pool: arguments that may be large (an
  // export's items) are never read on the caller's thread.
  bool on_pool;
  bool permitted_main;  // the page of window `main` may call it
  // Reads the arguments in the order the error texts rely on; false when one failed.
  bool (*decode)(ArgsDecoder& args, CallArgs& out);
};

std::span<const CallEntry> call_table();

// The entry of `name`, or null.
const CallEntry* find_call(std::string_view name);

// The one reading of a call's arguments: `args_json` is the text the caller
// sent, read once by the strict reader and then by the entry's decoder. An
// error is the text the call fails with.
Decoded<CallArgs> decode_call(const CallEntry& entry, ArgsText args_json);

// What is wrong with a set of handlers for `runner`: a table name without one,
// one registered twice, or one for a name the table does not give `runner`.
// Empty when every entry has exactly one handler.
std::string check_handlers(Runner runner, std::span<const std::string_view> registered);

}  // namespace corvane::calls
