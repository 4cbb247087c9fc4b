// Events from the native side to the page (upload progress, history problems): a name and its
// payload as JSON text. The shell posts them to the page's corvane.listen;
// corvane-dispatch drops them, or writes them as lines with --events.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::calls {

// May be called on any thread; must not block or call back into the dispatcher.
using EventFn = std::function<void(std::string_view event, std::string payload_json)>;

inline constexpr std::string_view kUploadProgressEvent = "upload-progress";
// {uploadId}: an upload with `prepare` has begun preparing its image; its progress reports follow.
inline constexpr std::string_view kUploadPreparingEvent = "upload-preparing";
// {kind: "moved-aside" | "write-failed", detail}
inline constexpr std::string_view kHistoryProblemEvent = "history-problem";

}  // namespace corvane::calls
