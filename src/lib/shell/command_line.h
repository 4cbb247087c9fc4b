// The program's command line: the options a launch may carry, read the same way by the process that
// was started and by the running instance it hands them to. Plain C++, no GLib.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

enum class LaunchMode { Window, Upload, Screenshot, Help, Version, Invalid };

struct LaunchRequest {
  LaunchMode mode = LaunchMode::Window;
  std::vector<std::string> files;     // paths or file:// addresses, as given
  std::optional<std::string> format;  // viewer, direct, bbcode, markdown, html
  std::optional<std::string> size;    // full, medium, thumb
  std::string error;                  // why the line is invalid
};

// `args` without the program's name.
LaunchRequest parse_launch(const std::vector<std::string>& args);

// True when `arg` is an address with a scheme other than file: such arguments are refused.
bool is_foreign_uri(std::string_view arg);

// What --help prints, for the program `program`.
std::string launch_help(std::string_view program);

}  // namespace corvane::shell
