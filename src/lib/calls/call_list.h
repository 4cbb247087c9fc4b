// Every call the page or corvane-dispatch may make, named once. A row: the
// call's id, its name as the page calls it (matched exactly, case included),
// whether it is decoded and run on the blocking pool, and whether the page of
// window `main` may call it. Each row has its handler under commands/ (the
// native commands) or shell/operations/ (the shell's); a row without one does
// not link, and a handler for an id not listed here does not compile.
#pragma once

#include <cstddef>
#include <cstdint>

// The native commands; the walk, the exports and the history block, so they run on the pool.
#define CORVANE_COMMANDS(X)                                      \
  X(expand_image_paths, "expand_image_paths", kPool, kPermitted) \
  X(upload_image, "upload_image", kInline, kPermitted)           \
  X(cancel_upload, "cancel_upload", kInline, kPermitted)         \
  X(export_txt, "export_txt", kPool, kPermitted)                 \
  X(export_xlsx, "export_xlsx", kPool, kPermitted)               \
  X(history_query, "history_query", kPool, kPermitted)           \
  X(history_delete, "history_delete", kPool, kPermitted)         \
  X(history_clear, "history_clear", kPool, kPermitted)           \
  X(history_restore, "history_restore", kPool, kPermitted)       \
  X(history_find_uploaded, "history_find_uploaded", kPool, kPermitted)

// The shell's operations, run on the UI thread. Changing the window is never permitted to the page.
#define CORVANE_OPERATIONS(X)                                                \
  X(app_version, "app:version", kInline, kPermitted)                         \
  X(window_set_title, "window:set_title", kInline, kRefused)                 \
  X(dialog_open, "dialog:open", kInline, kPermitted)                         \
  X(dialog_save, "dialog:save", kInline, kPermitted)                         \
  X(dialog_message, "dialog:message", kInline, kPermitted)                   \
  X(opener_open, "opener:open", kInline, kPermitted)                         \
  X(keystore_set, "keystore:set", kInline, kPermitted)                       \
  X(keystore_get, "keystore:get", kInline, kPermitted)                       \
  X(keystore_remove, "keystore:remove", kInline, kPermitted)                 \
  X(clipboard_read, "clipboard:read", kInline, kPermitted)                   \
  X(clipboard_remove_pasted, "clipboard:remove_pasted", kInline, kPermitted) \
  X(app_set_close_guard, "app:set_close_guard", kInline, kPermitted)         \
  X(notify_send, "notify:send", kInline, kPermitted)                         \
  X(app_take_requests, "app:take_requests", kInline, kPermitted)             \
  X(app_finish_upload, "app:finish_upload", kInline, kPermitted)             \
  X(screenshot_take, "screenshot:take", kInline, kPermitted)

namespace corvane::calls {

// Commands first, then operations: a command's id is its index among the commands.
enum class CallId : std::uint8_t {
#define CORVANE_CALL_ID(id, ...) id,
  CORVANE_COMMANDS(CORVANE_CALL_ID) CORVANE_OPERATIONS(CORVANE_CALL_ID)
#undef CORVANE_CALL_ID
};

#define CORVANE_CALL_ONE(...) +1
inline constexpr std::size_t kCommandCount = 0 CORVANE_COMMANDS(CORVANE_CALL_ONE);
inline constexpr std::size_t kOperationCount = 0 CORVANE_OPERATIONS(CORVANE_CALL_ONE);
#undef CORVANE_CALL_ONE

constexpr std::size_t command_index(CallId id) { return static_cast<std::size_t>(id); }
constexpr std::size_t operation_index(CallId id) { return static_cast<std::size_t>(id) - kCommandCount; }

}  // namespace corvane::calls
