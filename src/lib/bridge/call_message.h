// One call as it travels as text: `{"id": ..., "cmd": ..., "args": {...}}`.
// The arguments stay raw JSON text, so decoding later still sees every
// repeated key; the id stays raw too, to be echoed exactly as it came.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::bridge {

struct CallMessage {
  std::string id_json = "null";    // the id member as written, or null
  std::string cmd;                 // the command or operation name
  std::string args_json = "null";  // the args member as written, or null
};

struct CallMessageResult {
  std::optional<CallMessage> call;
  std::string error;     // why the text is not a call, when `call` is empty
  std::string id_json;   // the id, where it could be read despite the error ("null" otherwise)
};

CallMessageResult parse_call_message(std::string_view text);

// `{"id":ID,"ok":JSON}` for an answer, `{"id":ID,"err":"text"}` for a failure.
std::string format_answer_line(std::string_view id_json, bool ok, std::string_view json_or_error);

}  // namespace corvane::bridge
