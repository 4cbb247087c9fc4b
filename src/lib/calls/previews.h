// Previews of local files for the window's table: made on the preparation pool, a few at once, and
// kept in a bounded cache, so scrolling back and forth decodes nothing twice.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "prepare/preview.h"
#include "result/result.h"
#include "runtime/blocking_pool.h"
#include "runtime/fair_semaphore.h"

namespace corvane::calls {

using Preview = prepare::Preview;

class Previews {
 public:
  using Done = std::function<void(Result<Preview>)>;

  Previews(runtime::BlockingPool& pool, std::size_t at_once, std::size_t cache_bytes)
      : pool_(pool), slots_(at_once), cache_(cache_bytes) {}

  // Answers `done` once, on a pool thread (or at once when closed), with the preview of `path`
  // at `edge` pixels. Whether the caller may see `path` is the caller's to check.
  void request(std::string path, unsigned edge, Done done);

  // Refuses the requests waiting for a turn and every later one; those running finish.
  void close() { slots_.close(); }

  std::size_t cached_bytes() const { return cache_.bytes(); }

 private:
  Result<prepare::Preview> run(const std::string& path, unsigned edge);

  runtime::BlockingPool& pool_;
  runtime::FairSemaphore slots_;
  prepare::PreviewCache cache_;
};

}  // namespace corvane::calls
