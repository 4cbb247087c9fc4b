// Replacing a file without ever leaving it half written: the new content goes to a
// temporary file beside the target, which is renamed over the target only once it
// is complete.
#pragma once

#include <string>

#include "result/result.h"

namespace corvane::exporting::detail {

class FileReplacement {
 public:
  // Resolves symbolic links (the file a link points to is replaced, the link stays),
  // checks that the target may be written and creates the temporary file.
  // On failure: the description of the error, and nothing has been created.
  static Result<FileReplacement> begin(const std::string& path);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  ~FileReplacement();  // removes the temporary file unless committed

  // Open for writing, positioned at the start of an empty file.
  int fd() const { return fd_; }
  // The path of that file, for writers that open it by name.
  const std::string& write_path() const { return write_path_; }
  // The folder that holds it: a place for a writer's own scratch files.
  const std::string& folder() const { return folder_; }
  // True when the target is written directly (no temporary file; not readable back).
  bool in_place() const { return in_place_; }

  // Flushes the content to the device and renames it over the target.
  Status commit();

 private:
  FileReplacement() = default;

  int fd_ = -1;
  std::string write_path_;
  std::string target_;
  std::string folder_;
  bool in_place_ = false;  // special files and locked folders are written directly
  bool committed_ = false;
};

}  // namespace corvane::exporting::detail
