// Signal connections and main-loop sources that end with their owner.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "shell/gobject_ptr.h"

namespace corvane::shell {
namespace {

void count_cb(GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); }

SignalConnection count_activations(GSimpleAction* action, int& count) {
  return connect_signal(action, "activate", G_CALLBACK(count_cb), &count);
}

TEST(SignalConnection, DisconnectsWhenItGoes) {
  auto action = adopt(g_simple_action_new("a", nullptr));
  int count = 0;
  {
    SignalConnection connection = count_activations(action.get(), count);
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(count, 1);
  }
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(count, 1);
}

TEST(SignalConnection, AMoveHandsTheConnectionOver) {
  auto action = adopt(g_simple_action_new("a", nullptr));
  int count = 0;
  std::optional<SignalConnection> kept;
  {
    SignalConnection first = count_activations(action.get(), count);
    kept.emplace(std::move(first));
  }
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(count, 1);
  // Assigning over a connection disconnects the one it held.
  int other = 0;
  *kept = count_activations(action.get(), other);
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(other, 1);
  kept.reset();
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(other, 1);
}

TEST(SignalConnection, OutlivesItsInstance) {
  int count = 0;
  auto action = adopt(g_simple_action_new("a", nullptr));
  SignalConnection connection = count_activations(action.get(), count);
  action.reset();  // the instance goes first; the connection's end must not touch it
  connection.disconnect();
  connection.disconnect();
  EXPECT_EQ(count, 0);
}

// Runs the default main context until nothing is ready.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainLoopSource, RemovedBeforeItFiresNeverRunsAndFreesItsData) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int runs = 0;
  {
    MainLoopSource source = MainLoopSource::once_after(0, [token = std::move(token), &runs] { ++runs; });
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  drain();
  EXPECT_EQ(runs, 0);
}

TEST(MainLoopSource, RunsOnceAndMayBeDroppedByItsOwnCallback) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int runs = 0;
  std::optional<MainLoopSource> owner;
  owner = MainLoopSource::once_after(0, [token = std::move(token), &runs, &owner] {
    ++runs;
    owner.reset();  // the owner drops the source while it runs, as an expiring entry does
  });
  while (runs == 0) g_main_context_iteration(nullptr, TRUE);
  drain();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(owner.has_value());
  EXPECT_TRUE(watch.expired());
}

TEST(MainLoopSource, ARunSourceHeldByItsOwnerIsFreedWithIt) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int runs = 0;
  std::optional<MainLoopSource> owner = MainLoopSource::once_after(0, [token = std::move(token), &runs] { ++runs; });
  while (runs == 0) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(watch.expired());  // a one-shot source frees its data once it has run
  owner.reset();                 // removing a finished source is harmless
  drain();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace corvane::shell
