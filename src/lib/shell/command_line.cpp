#include "shell/command_line.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace corvane::shell {
namespace {

constexpr std::array<std::string_view, 5> kFormats = {"viewer", "direct", "bbcode", "markdown", "html"};
constexpr std::array<std::string_view, 3> kSizes = {"full", "medium", "thumb"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view v) {
  return std::find(names.begin(), names.end(), v) != names.end();
}

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

LaunchRequest invalid(std::string why) {
  LaunchRequest r;
  r.mode = LaunchMode::Invalid;
  r.error = std::move(why);
  return r;
}

}  // namespace

bool is_foreign_uri(std::string_view arg) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const std::size_t colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(arg[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = arg[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  // "C:x.png" style names and "name:with colon.png" are paths unless an authority or path follows.
  if (arg.substr(colon + 1, 1) != "/") return false;
  return text::ascii_lower(arg.substr(0, colon)) != "file";
}

LaunchRequest parse_launch(const std::vector<std::string>& args) {
  LaunchRequest r;
  bool upload = false;
  bool screenshot = false;
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_files || a.empty() || a[0] != '-' || a == "-") {
      r.files.push_back(a);
      continue;
    }
    if (a == "--") {
      only_files = true;
    } else if (a == "--help" || a == "-h") {
      r.mode = LaunchMode::Help;
      return r;
    } else if (a == "--version") {
      r.mode = LaunchMode::Version;
      return r;
    } else if (a == "--upload") {
      upload = true;
    } else if (a == "--screenshot") {
      screenshot = true;
    } else if (a == "--format" || a == "--size" || a.starts_with("--format=") || a.starts_with("--size=")) {
      const bool is_format = a.starts_with("--format");
      const std::string option = is_format ? "--format" : "--size";
      std::string value;
      if (const std::size_t eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return invalid(option + " needs a value");
      }
      if (is_format && !one_of(kFormats, value))
        return invalid("unknown format '" + value + "' (one of " + joined(kFormats) + ")");
      if (!is_format && !one_of(kSizes, value))
        return invalid("unknown size '" + value + "' (one of " + joined(kSizes) + ")");
      (is_format ? r.format : r.size) = value;
    } else {
      return invalid("unknown option " + a);
    }
  }
  // A window launch adds what it can and refuses the rest one by one; an upload must be whole.
  for (const std::string& f : r.files) {
    if (upload && is_foreign_uri(f)) return invalid(f + ": only files and file:// addresses can be uploaded");
  }
  if (upload && screenshot) return invalid("--upload and --screenshot cannot be combined");
  if ((r.format || r.size) && !upload) return invalid("--format and --size go with --upload");
  if (upload) {
    if (r.files.empty()) return invalid("--upload needs at least one file or folder");
    r.mode = LaunchMode::Upload;
  } else if (screenshot) {
    if (!r.files.empty()) return invalid("--screenshot takes no files");
    r.mode = LaunchMode::Screenshot;
  }
  return r;
}

std::string launch_help(std::string_view program) {
  const std::string p(program);
  return "Usage:\n"
         "  " +
         p +
         " [FILE|FOLDER…]\n"
         "  " +
         p +
         " --upload [--format FORMAT] [--size SIZE] FILE|FOLDER…\n"
         "  " +
         p +
         " --screenshot\n"
         "\n"
         "Uploads images to the image host and turns them into links. Files and folders (paths or file://\n"
         "addresses) are added to the running window, which is started when none runs.\n"
         "\n"
         "Options:\n"
         "  --upload        upload the files and print one line per image, in the order given, to standard\n"
         "                  output; failures go to standard error as \"PATH: error\". Exit status 0 when all\n"
         "                  succeeded, 1 when any failed, 2 for bad arguments or no graphical session\n"
         "  --format FORMAT viewer, direct, bbcode, markdown or html (default: the window's format)\n"
         "  --size SIZE     full, medium or thumb (default: the window's size)\n"
         "  --screenshot    take a screenshot through the desktop's screenshot portal and upload it\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this help and exit\n";
}

}  // namespace corvane::shell
