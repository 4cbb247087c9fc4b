/*
 * Shuts down from the front: new calls are refused, then uploads are closed, and the pool stops
 * last. The destructor runs the same steps.
 */
#include "bridge/engine.h"

namespace corvane::bridge {

Engine::Engine(Settings settings, unsigned pool_threads, EventFn events)
    : settings_(std::move(settings)),
      pool_(pool_threads),
      context_{settings_, pool_, uploads_},
      dispatcher_(context_, std::move(events)) {}

Engine::~Engine() { shutdown(); }

void Engine::shutdown() {
  dispatcher_.stop_accepting();
  uploads_.close_slots();
  uploads_.stop_client();
  pool_.stop();
}

}  // namespace corvane::bridge
