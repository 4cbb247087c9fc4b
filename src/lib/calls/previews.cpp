/*
 * Makes image previews on a pool, a limited number at a time, and reuses cached ones. A request
 * waits for a slot, queues a job that finds or makes the preview, gives the slot back and then
 * passes on the result.
 */
#include "calls/previews.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace corvane::calls {
namespace {

constexpr const char* kClosing = "previews are no longer made: the application is closing";

}  // namespace

Result<prepare::Preview> Previews::run(const std::string& path, unsigned edge) {
  const auto key = prepare::preview_key(path, edge);
  if (!key) return fail(ErrorKind::local_file, "the file cannot be read");
  if (auto hit = cache_.find(*key)) return std::move(*hit);
  // Made with the key's edge, not the caller's, so the cached preview matches its key.
  Result<prepare::Preview> made = prepare::make_preview(path, key->edge);
  if (made) cache_.put(*key, *made);
  return made;
}

void Previews::request(std::string path, unsigned edge, Done done) {
  // Shared because the queued job and the catch below both need it: if submit throws, `done` is
  // still here to be answered.
  auto job = std::make_shared<std::pair<std::string, Done>>(std::move(path), std::move(done));
  slots_.acquire([this, job, edge](bool granted) {
    if (!granted) return job->second(fail(ErrorKind::internal, kClosing));
    try {
      pool_.submit([this, job, edge] {
        Done done = std::move(job->second);
        // The next waiter gets its turn before this answer is handled.
        Result<prepare::Preview> result = fail(ErrorKind::internal, kClosing);
        try {
          result = run(job->first, edge);
        } catch (const std::exception& e) {
          result = fail(ErrorKind::internal, e.what());
        }
        slots_.release();
        done(std::move(result));
      });
    } catch (const std::runtime_error&) {
      // The job will not run, so its slot is given back here.
      slots_.release();
      job->second(fail(ErrorKind::internal, kClosing));
    }
  });
}

}  // namespace corvane::calls
