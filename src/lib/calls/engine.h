// Everything that runs the page's calls: the settings, the blocking-work pool,
// the upload history, the upload slots, the HTTP client and the dispatcher. This is the one place
// that knows their order, so nothing in flight outlives what it points to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "calls/dispatcher.h"
#include "calls/previews.h"
#include "history/store.h"
#include "runtime/blocking_pool.h"
#include "settings/settings.h"
#include "upload/upload_objects.h"

namespace corvane::calls {

class Engine {
 public:
  // `events` hears native events for the page (upload progress, history problems); it may be empty.
  // `data_folder` holds the upload history; empty (or history off in the settings): no history.
  explicit Engine(Settings settings, unsigned pool_threads = 4, EventFn events = {}, std::string data_folder = {});
  ~Engine();  // shutdown()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // See Dispatcher::dispatch.
  void dispatch(std::string_view name, ArgsText args_json, ReplyFn done) {
    dispatcher_.dispatch(name, std::move(args_json), std::move(done));
  }

  const Settings& settings() const { return settings_; }

  // A preview of a local file for the window's table; see Previews::request.
  void preview(std::string path, unsigned edge, Previews::Done done) {
    previews_.request(std::move(path), edge, std::move(done));
  }

  // Ends everything in order: new calls are refused, uploads waiting for a slot
  // fail, transfers in flight are aborted, the queued work drains, and the
  // network thread is joined; then the history's queued entries are committed.
  // Every call in flight is answered before it returns. Safe to call more than once; never from a callback of a call.
  void shutdown();

 private:
  // Declared in the order they are built; shutdown() ends them the other way round.
  Settings settings_;
  runtime::BlockingPool pool_;
  // Decoding and encoding images wants every core, and must not hold up the pool's file and history work.
  runtime::BlockingPool prepare_pool_;
  Previews previews_;
  std::unique_ptr<history::Store> history_;
  upload::UploadObjects uploads_;
  upload::UploadContext context_;
  Dispatcher dispatcher_;
};

}  // namespace corvane::calls
