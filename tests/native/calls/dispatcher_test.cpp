/*
 * Sends named calls with JSON text as arguments to the engine and checks the reply that reaches
 * the callback: its JSON, the wording of its error and, in places, the thread it came on. Tests
 * that look at one reply at a time use the fixture's blocking helper, which turns the callback
 * into a return value. The threaded and throwing tests dispatch directly, because they need to
 * count callbacks or make one fail. Expected paths are built from the same temporary folder the
 * files are written to. The last test needs no engine and drives the reply guard by itself.
 */
#include "calls/dispatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "calls/call_table.h"
#include "calls/engine.h"
#include "calls/reply_once.h"

namespace {

using namespace corvane;
using calls::Reply;

// The thread id is taken inside the callback, so a test can tell an answer given on the
// dispatching thread from one that came from the pool.
struct Answer {
  Reply reply;
  std::thread::id thread;
};

class DispatcherTest : public testing::Test {
 protected:
  DispatcherTest() : dispatcher_(Settings::from_build(), 2) {
    // mkdtemp replaces the X's in place, so it needs a writable string, and dir_ can be set only
    // after it succeeds.
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-bridge-XXXXXX").string();
    // The fatal gtest assertions cannot be used in a constructor, so a failure here ends the
    // process.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
  }
  // This body runs before the members are destroyed, so the files go while the engine still
  // exists. A test must therefore have its answers before it ends.
  ~DispatcherTest() override { std::filesystem::remove_all(dir_); }

  // Dispatches one call and waits for its answer.
  Answer call(const std::string& name, const std::string& args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> got;
    int count = 0;
    dispatcher_.dispatch(name, args, [&](Reply r) {
      std::lock_guard lock(m);
      ++count;
      got = Answer{std::move(r), std::this_thread::get_id()};
      // Notifying under the lock keeps cv alive: the waiter cannot return and destroy it until
      // this callback has let go of the mutex.
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate also covers an answer given inside dispatch, before the wait starts: got is
    // then set already and the wait ends at once.
    const bool answered = cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); });
    if (!answered) {
      ADD_FAILURE() << name << " was not answered";
      std::abort();  // the callback still refers to this frame
    }
    EXPECT_EQ(count, 1);
    return *got;
  }

  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // The parent folder must exist already, since ofstream creates only the file.
  void touch(const std::string& rel) const { std::ofstream(path(rel)) << "x"; }

  calls::Engine dispatcher_;
  std::string dir_;
};

TEST_F(DispatcherTest, UnknownNamesAreRefusedByName) {
  // The first two differ from real commands only in case, so matching is exact. The arguments are
  // not JSON, yet the error is about the name, so the name is looked up first. The empty name
  // gives "command  not found", with two spaces.
  for (const char* n : {"Expand_image_paths", "EXPORT_TXT", "window:set_title", "app:version", ""}) {
    const Answer a = call(n, "not even JSON");
    EXPECT_FALSE(a.reply.ok);
    EXPECT_EQ(a.reply.error, "command " + std::string(n) + " not found");
  }
}

TEST_F(DispatcherTest, ExpandAnswersJsonFromThePool) {
  std::filesystem::create_directories(path("in/sub"));
  touch("in/b.png");
  touch("in/A.JPG");
  touch("in/sub/c.gif");
  touch("in/notes.txt");
  // The missing path and the unknown member `extra` must neither fail the call nor show up in the
  // answer. The text file in the folder is left out too.
  const nlohmann::json args = {{"paths", {path("in"), path("missing.png")}}, {"extra", true}};
  const Answer a = call("expand_image_paths", args.dump());
  ASSERT_TRUE(a.reply.ok) << a.reply.error;
  EXPECT_NE(a.thread, std::this_thread::get_id());
  EXPECT_EQ(nlohmann::json::parse(a.reply.json),
            nlohmann::json({path("in/A.JPG"), path("in/b.png"), path("in/sub/c.gif")}));

  // Names that need escapes or are past ASCII: the answer is the text the JSON library writes.
  std::filesystem::create_directories(path("odd"));
  // `s\\t` is a backslash and the letter t, next to a real tab in the following name. The last
  // name starts with an invisible right-to-left mark.
  const std::vector<std::string> odd = {"odd/q\"b.png", "odd/s\\t.png",     "odd/t\tab.png",
                                        "odd/\x7f.png", "odd/\xc3\xbc.png", "odd/\xe2\x80\x8f\xd7\x90.png"};
  for (const std::string& name : odd) touch(name);
  const Answer escaped = call("expand_image_paths", nlohmann::json({{"paths", {path("odd")}}}).dump());
  ASSERT_TRUE(escaped.reply.ok) << escaped.reply.error;
  const auto listed = nlohmann::json::parse(escaped.reply.json);
  ASSERT_EQ(listed.size(), odd.size());
  // Compares text, not values: parsing and dumping again gives the library's own spelling, so each
  // escape must match byte for byte. The order is taken from the answer itself.
  EXPECT_EQ(escaped.reply.json, listed.dump());

  const Answer empty = call("expand_image_paths", R"({"paths":[]})");
  ASSERT_TRUE(empty.reply.ok);
  EXPECT_EQ(empty.reply.json, "[]");
}

TEST_F(DispatcherTest, ExpandWithSizesAnswersEachFilesSizeBesideItsPath) {
  std::filesystem::create_directories(path("sized"));
  std::ofstream(path("sized/a.png")) << "12345";
  std::ofstream(path("sized/b.png")) << "";
  std::filesystem::create_symlink(path("nowhere.png"), path("sized/c.png"));
  std::ofstream(path("top.gif")) << "123";
  // The times in whole milliseconds since the epoch, as the page compares them.
  const auto set_mtime = [](const std::string& p, timespec when) {
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    const timespec both[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), both, 0), 0) << p;
  };
  // 123999999 ns is just under 124 ms and must come out as 123, so the fraction is cut off, not
  // rounded: 1772366400 * 1000 + 123 = 1772366400123. In the same way 500 ns past second 1 stays
  // 1000.
  set_mtime(path("sized/a.png"), {1772366400, 123999999});
  set_mtime(path("sized/b.png"), {1, 0});
  set_mtime(path("top.gif"), {1, 500});
  const nlohmann::json args = {{"paths", {path("sized"), path("top.gif")}}, {"withSizes", true}};
  const Answer a = call("expand_image_paths", args.dump());
  ASSERT_TRUE(a.reply.ok) << a.reply.error;
  const auto got = nlohmann::json::parse(a.reply.json);
  EXPECT_EQ(got["paths"],
            nlohmann::json({path("sized/a.png"), path("sized/b.png"), path("sized/c.png"), path("top.gif")}));
  // A dangling link is listed, as always, but has no size or time to tell.
  EXPECT_EQ(got["sizes"], nlohmann::json::parse("[5,0,null,3]"));
  EXPECT_EQ(got["mtimes"], nlohmann::json::parse("[1772366400123,1000,null,1000]"));
  // Compared as text, which also fixes the member order: paths, sizes, mtimes.
  EXPECT_EQ(call("expand_image_paths", R"({"paths":[],"withSizes":true})").reply.json,
            R"({"paths":[],"sizes":[],"mtimes":[]})");
  // Without the flag, or with it false, the answer stays the bare list.
  const Answer plain =
      call("expand_image_paths", nlohmann::json({{"paths", {path("top.gif")}}, {"withSizes", false}}).dump());
  EXPECT_EQ(nlohmann::json::parse(plain.reply.json), nlohmann::json({path("top.gif")}));
}

TEST_F(DispatcherTest, DecodingFailuresAndUnreadableArgs) {
  const Answer single = call("expand_image_paths", R"({"paths":"/tmp"})");
  EXPECT_FALSE(single.reply.ok);
  EXPECT_EQ(single.reply.error,
            "invalid args `paths` for command `expand_image_paths`: invalid type: string \"/tmp\", expected a "
            "sequence");
  const Answer broken = call("export_txt", R"({"path": )");
  EXPECT_FALSE(broken.reply.ok);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // parser's detail open.
  EXPECT_EQ(broken.reply.error.rfind("invalid args for command `export_txt`: ", 0), 0u) << broken.reply.error;
  EXPECT_FALSE(call("upload_image", "\xEF\xBB\xBF{}").reply.ok);
}

TEST_F(DispatcherTest, ExportTxtWritesOrAnswersTheWriterError) {
  const nlohmann::json args = {{"path", path("out.txt")}, {"content", "line 1\nzeile \xC3\xBC"}};
  const Answer a = call("export_txt", args.dump());
  ASSERT_TRUE(a.reply.ok) << a.reply.error;
  // A command with nothing to return still answers valid JSON, the word null, not an empty text.
  EXPECT_EQ(a.reply.json, "null");
  std::ifstream in(path("out.txt"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "line 1\nzeile \xC3\xBC");

  const nlohmann::json bad = {{"path", path("no/such/folder/out.txt")}, {"content", "x"}};
  const Answer b = call("export_txt", bad.dump());
  EXPECT_FALSE(b.reply.ok);
  EXPECT_EQ(b.reply.error.rfind("Failed to save TXT: ", 0), 0u) << b.reply.error;
}

TEST_F(DispatcherTest, ExportXlsxWritesAWorkbookOnlyWhenArgsDecode) {
  const std::string target = path("out.xlsx");
  nlohmann::json args = {{"path", target},
                         {"mode", "horizontal"},
                         {"perRow", -3},
                         {"items", {{{"fileName", "a.png"}, {"url", "https://h/a.png"}}}}};
  // Refused while the target does not exist yet, so its absence afterwards shows that decoding
  // failed before a file was created.
  const Answer refused = call("export_xlsx", args.dump());
  EXPECT_FALSE(refused.reply.ok);
  EXPECT_EQ(refused.reply.error.rfind("invalid args `perRow` for command `export_xlsx`: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(target));

  // Only perRow changes, so the value -3 alone caused the refusal above.
  args["perRow"] = 20;
  const Answer a = call("export_xlsx", args.dump());
  ASSERT_TRUE(a.reply.ok) << a.reply.error;
  EXPECT_EQ(a.reply.json, "null");
  std::ifstream in(target, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK");  // a zip container
}

TEST_F(DispatcherTest, UploadDecodesFirstThenAnswersAnUploadResult) {
  const Answer refused = call("upload_image", R"({"filePath":"/x.png","apiUrl":"","apiKey":null})");
  EXPECT_FALSE(refused.reply.ok);
  EXPECT_EQ(refused.reply.error,
            "invalid args `apiKey` for command `upload_image`: invalid type: null, expected a string");
  EXPECT_EQ(refused.thread, std::this_thread::get_id());  // read at once, no trip to the pool

  // albumId may be null, while the null apiKey above was refused.
  const nlohmann::json args = {
      {"filePath", path("absent.png")}, {"apiUrl", ""}, {"apiKey", ""}, {"albumId", nullptr}, {"isGuest", true}};
  const Answer a = call("upload_image", args.dump());
  // An upload that fails is still a command that worked: the reply is ok, and the failure is told
  // by `success` and `error` inside its JSON.
  ASSERT_TRUE(a.reply.ok) << a.reply.error;
  const auto result = nlohmann::json::parse(a.reply.json);
  EXPECT_EQ(result["filePath"], path("absent.png"));
  EXPECT_EQ(result["fileName"], "absent.png");
  EXPECT_EQ(result["success"], false);
  EXPECT_TRUE(result["error"].is_string());
}

TEST_F(DispatcherTest, ManyCallsFromManyThreadsEachAnsweredOnce) {
  touch("one.png");
  constexpr int kCalls = 400;
  std::mutex m;
  std::condition_variable cv;
  std::map<int, int> answers;
  int total = 0;
  const std::string expand = nlohmann::json{{"paths", {path("one.png")}}}.dump();
  auto worker = [&](int first) {
    // Thread t takes calls t, t + 4, t + 8 and so on, so the four threads share 0 to 399 with no
    // overlap, 100 each.
    for (int i = first; i < kCalls; i += 4) {
      // By i % 3 the calls mix a listing, an unknown name and a known command whose arguments lack
      // their members, so refusals and pool answers interleave.
      const char* name = i % 3 == 0 ? "expand_image_paths" : i % 3 == 1 ? "nope" : "export_txt";
      const std::string args = i % 3 == 2 ? "{}" : expand;
      dispatcher_.dispatch(name, args, [&, i](Reply) {
        std::lock_guard lock(m);
        ++answers[i];
        ++total;
        cv.notify_all();
      });
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return total == kCalls; }));
  // Released for the pause, because a stray callback needs this mutex to be counted.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a stray second answer
  lock.lock();
  EXPECT_EQ(total, kCalls);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  // The total alone could hide one call answered twice and another not at all; the count per call
  // cannot.
  for (const auto& [i, n] : answers) EXPECT_EQ(n, 1) << "call " << i;
}

TEST_F(DispatcherTest, AThrowingReceiverDoesNotStopLaterCalls) {
  std::atomic<int> thrown{0};
  dispatcher_.dispatch("expand_image_paths", R"({"paths":[]})", [&](Reply) {
    ++thrown;
    throw std::runtime_error("receiver broke");
  });
  const Answer a = call("expand_image_paths", R"({"paths":[]})");
  EXPECT_TRUE(a.reply.ok);
  // The second call may be answered before the first callback has run, so this waits for it, up to
  // 1000 * 10 ms = 10 s.
  for (int i = 0; i < 1000 && thrown.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(thrown.load(), 1);
}

TEST(ReplyOnce, FirstAnswerWinsAndSilenceBecomesAnError) {
  std::vector<Reply> got;
  {
    auto once = std::make_shared<calls::ReplyOnce>("export_txt", [&](Reply r) { got.push_back(std::move(r)); });
    EXPECT_TRUE(once->ok("null"));
    EXPECT_FALSE(once->fail("late"));
  }
  // Checked once the guard is gone: one entry means that neither the late fail() nor the
  // destructor added a second answer.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  {
    // Never answered, so its destructor has to deliver the error, with the command's name in it.
    calls::ReplyOnce dropped("upload_image", [&](Reply r) { got.push_back(std::move(r)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].error, "command upload_image ended without an answer");
}

}  // namespace
