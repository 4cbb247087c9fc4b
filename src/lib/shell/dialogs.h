// Native file dialogs and the message box, all asynchronous: the window
// stays responsive while one is open, and each calls its callback once.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched case-insensitively
};

struct OpenOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<FileFilter> filters;
};

struct SaveOptions {
  std::string default_path;  // a proposed file name, or a path whose folder is opened
  std::string title;
  std::vector<FileFilter> filters;
};

struct MessageOptions {
  std::string message;
  std::string title;
  std::string kind;  // "info" unless given
};

// Chosen paths; empty on cancel.
void show_open_dialog(GtkWindow* parent, const OpenOptions& options,
                      std::function<void(std::vector<std::string>)> done);
// The chosen path; nullopt on cancel.
void show_save_dialog(GtkWindow* parent, const SaveOptions& options,
                      std::function<void(std::optional<std::string>)> done);
// `kind` is "info", "warning" or "error".
void show_message_dialog(GtkWindow* parent, const std::string& message, const std::string& title,
                         const std::string& kind, std::function<void()> done);

}  // namespace corvane::shell
