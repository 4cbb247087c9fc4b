// A folder of its own for the workbook writer's scratch files. The writer deletes each
// scratch file as it opens it, and after some failures it returns without closing them;
// in a folder of their own they can be told apart from every other open file and closed.
#pragma once

#include <string>

#include "result/result.h"

namespace corvane::exporting::detail {

class ScratchFolder {
 public:
  // A new folder inside `parent`; on failure the system's error, described.
  static Result<ScratchFolder> create(const std::string& parent);

  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder();  // closes what is still open in the folder and removes it

  const std::string& path() const { return path_; }

  // Closes every descriptor of this process still open on a file in the folder.
  // Only for when nothing that could still use them is running.
  void close_leftovers() const;

 private:
  ScratchFolder() = default;
  std::string path_;  // absolute and free of links, as the system names open files
};

}  // namespace corvane::exporting::detail
