#include "calls/engine.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "prepare/prepare_image.h"

namespace corvane::calls {
namespace {

std::unique_ptr<history::Store> make_history(const Settings& settings, std::string folder, const EventFn& events) {
  if (folder.empty() || !settings.history_enabled) return nullptr;
  history::ProblemFn problems;
  if (events) {
    // The lambda keeps its own copy of `events`, because the constructor moves the original into
    // the dispatcher afterwards.
    problems = [events](std::string_view kind, std::string detail) {
      nlohmann::ordered_json j;
      j["kind"] = kind;
      j["detail"] = std::move(detail);
      // Ill-formed UTF-8 in `detail` becomes U+FFFD; the default handler would throw.
      events(kHistoryProblemEvent, j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    };
  }
  return std::make_unique<history::Store>(std::move(folder), std::move(problems));
}

}  // namespace

Engine::Engine(Settings settings, unsigned pool_threads, EventFn events, std::string data_folder)
    : settings_(std::move(settings)),
      pool_(pool_threads),
      prepare_pool_(std::max(2u, std::thread::hardware_concurrency())),
      // A few at once, so the uploads' own preparation keeps most of the pool; 32 MiB is some 4,000 previews.
      previews_(prepare_pool_, 3, 32u << 20),
      history_(make_history(settings_, std::move(data_folder), events)),
      context_{settings_, pool_, uploads_, &prepare_pool_, prepare::default_folder()},
      dispatcher_(context_, std::move(events), history_.get()) {
  // Copies a run that ended abruptly left behind; they belong to no upload now.
  pool_.submit([folder = context_.prepared_folder] { prepare::remove_leftovers(folder); });
}

Engine::~Engine() { shutdown(); }

void Engine::shutdown() {
  dispatcher_.stop_accepting();
  uploads_.close_slots();
  uploads_.stop_client();
  previews_.close();
  prepare_pool_.stop();
  pool_.stop();
  // Every upload has answered, so every success is queued: commit them before the end.
  if (history_) history_->close();
}

}  // namespace corvane::calls
