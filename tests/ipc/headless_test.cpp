// The headless transport's reader: requests read in a burst, replies gathered while more requests
// are in hand, and nothing held back once the reader waits for input.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "db/errors.hpp"
#include "ipc/command.hpp"
#include "ipc/headless.hpp"
#include "ipc/reply_log.hpp"

namespace vx {
namespace {

// An output stream that keeps what is written to it and counts the writes that reach it.
struct Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  int writes = 0;
  std::chrono::microseconds delay{0};  // a slow reader on the other side of the output
  std::FILE* file = nullptr;
  Sink() {
    static cookie_io_functions_t io{nullptr,
                                    [](void* c, const char* buf, size_t n) -> ssize_t {
                                      auto* self = static_cast<Sink*>(c);
                                      if (self->delay.count() > 0) std::this_thread::sleep_for(self->delay);
                                      std::lock_guard lock(self->mu);
                                      self->text.append(buf, n);
                                      ++self->writes;
                                      self->cv.notify_all();
                                      return static_cast<ssize_t>(n);
                                    },
                                    nullptr, nullptr};
    file = fopencookie(this, "w", io);
    setvbuf(file, nullptr, _IOFBF, 1 << 16);
  }
  ~Sink() { std::fclose(file); }
  bool wait_for_text(std::string_view what, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return text.find(what) != std::string::npos; });
  }
  // The number of reply lines per id.
  std::map<std::string, int> replies_by_id() {
    std::lock_guard lock(mu);
    std::map<std::string, int> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      auto start = line.find("{\"id\":");
      auto end = line.find(',');
      if (start == 0 && end != std::string::npos) ++out[line.substr(6, end - 6)];
    }
    return out;
  }
};

// Input fed by the test: the reader blocks until more is pushed or the input is closed.
class FeedBuf : public std::streambuf {
 public:
  void push(std::string s) {
    std::lock_guard lock(mu_);
    data_ += s;
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !data_.empty() || closed_; });
    if (data_.empty()) return traits_type::eof();
    current_.swap(data_);
    data_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string data_, current_;
  bool closed_ = false;
};

struct Flag {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
};

class HeadlessReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    states.manage(flag);
    table.task<StoreError>(
        "cmd_test_echo", [](std::int64_t n) -> std::expected<std::int64_t, StoreError> { return n; },
        Arg<std::int64_t>{"n"});
    table.sync<StoreError>(
        "cmd_test_sync_echo", CommandKind::Inline,
        [](std::int64_t n) -> std::expected<std::int64_t, StoreError> { return n; }, Arg<std::int64_t>{"n"});
    table.task<StoreError>(
        "cmd_test_raise",
        [](std::shared_ptr<Flag> f) -> std::expected<bool, StoreError> {
          std::lock_guard lock(f->mu);
          f->set = true;
          f->cv.notify_all();
          return true;
        },
        State<Flag>{"flag"});
    // Runs on the reader and waits (a while at most) for a task read before it.
    table.sync<StoreError>(
        "cmd_test_await_raise", CommandKind::Inline,
        [](std::shared_ptr<Flag> f) -> std::expected<bool, StoreError> {
          std::unique_lock lock(f->mu);
          return f->cv.wait_for(lock, std::chrono::seconds(5), [&] { return f->set; });
        },
        State<Flag>{"flag"});
    // Runs on the reader, starts a task of its own and waits for its reply.
    table.sync<StoreError>("cmd_test_nested", CommandKind::Inline, [this]() -> std::expected<bool, StoreError> {
      std::promise<bool> answered;
      Call call;
      call.cmd = "cmd_test_echo";
      call.payload = Json{{"n", 1}};
      struct R : Responder {
        std::promise<bool>* p;
        void respond(bool ok, std::string) override { p->set_value(ok); }
      };
      auto r = std::make_shared<R>();
      r->p = &answered;
      call.responder = r;
      table.dispatch(std::move(call));
      auto fut = answered.get_future();
      return fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready && fut.get();
    });
  }
  StateMap states;
  CommandTable table;
  std::shared_ptr<Flag> flag = std::make_shared<Flag>();
};

TEST_F(HeadlessReaderTest, ABurstOfRequestsIsAnsweredOnceEachInFewWrites) {
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  std::string lines;
  constexpr int kLines = 3000;
  for (int i = 1; i <= kLines; ++i) {
    // Now and then a command that runs on the reader itself.
    const char* cmd = i % 250 == 0 ? "cmd_test_sync_echo" : "cmd_test_echo";
    lines += fmt::format(R"({{"id":{},"cmd":"{}","args":{{"n":{}}}}})", i, cmd, i) + "\n";
  }
  std::istringstream in(lines);
  t->run(table, in);  // returns once every reply is out
  auto by_id = sink.replies_by_id();
  ASSERT_EQ(by_id.size(), static_cast<std::size_t>(kLines));
  for (const auto& [id, n] : by_id) EXPECT_EQ(n, 1) << "id " << id;
  // With the rest of the burst in hand, replies wait and go out together.
  EXPECT_LT(sink.writes, kLines / 10);
}

// What a start sets going once it is over (after_start) runs once: while the reader waits for
// input that has not come (a start nobody sends anything to still gets it), after the replies of
// the requests the reader had in hand, or at the end of the input; asked for later, it runs at
// once.
TEST_F(HeadlessReaderTest, WhatWaitsForTheEndOfTheStartRunsOnceTheReaderWaits) {
  {
    Sink sink;
    auto t = std::make_shared<HeadlessTransport>(sink.file);
    table.set_env({&states, t});
    std::mutex mu;
    std::condition_variable cv;
    int runs = 0;
    t->after_start([&] {
      std::lock_guard lock(mu);
      ++runs;
      cv.notify_all();
    });
    FeedBuf feed;
    std::istream in(&feed);
    std::thread reader([&] { t->run(table, in); });
    {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return runs > 0; }))
          << "nothing came, and the start was never over";
    }
    feed.push(R"({"id":1,"cmd":"cmd_test_sync_echo","args":{"n":1}})"
              "\n");
    EXPECT_TRUE(sink.wait_for_text(R"({"id":1,"ok":1})", std::chrono::seconds(10)));
    feed.close();
    reader.join();
    EXPECT_EQ(runs, 1);
  }
  {
    Sink sink;
    auto t = std::make_shared<HeadlessTransport>(sink.file);
    table.set_env({&states, t});
    int runs = 0;
    std::string seen;  // the output when it ran
    t->after_start([&] {
      ++runs;
      std::lock_guard lock(sink.mu);
      seen = sink.text;
    });
    std::istringstream in(R"({"id":1,"cmd":"cmd_test_sync_echo","args":{"n":1}})"
                          "\n"
                          R"({"id":2,"cmd":"cmd_test_sync_echo","args":{"n":2}})"
                          "\n");
    t->run(table, in);
    EXPECT_EQ(runs, 1);
    EXPECT_NE(seen.find(R"({"id":1,"ok":1})"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"({"id":2,"ok":2})"), std::string::npos) << seen;
    bool at_once = false;
    t->after_start([&] { at_once = true; });
    EXPECT_TRUE(at_once);
  }
  Sink quiet;
  auto u = std::make_shared<HeadlessTransport>(quiet.file);
  int quiet_runs = 0;
  u->after_start([&] { ++quiet_runs; });
  std::istringstream none;
  u->run(table, none);
  EXPECT_EQ(quiet_runs, 1);
}

TEST_F(HeadlessReaderTest, RepliesHeldWhileAWriteIsInProgressAreNotLost) {
  // Requests come in bursts while the output is slow: the reader starts holding replies again
  // while a write is still going on, and the lines gathered meanwhile must still go out.
  Sink sink;
  sink.delay = std::chrono::microseconds(300);
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  FeedBuf feed;
  std::istream in(&feed);
  std::thread reader([&] { t->run(table, in); });
  constexpr int kBursts = 30, kPerBurst = 50;
  int id = 0;
  for (int b = 0; b < kBursts; ++b) {
    std::string lines;
    for (int i = 0; i < kPerBurst; ++i) {
      ++id;
      lines += fmt::format(R"({{"id":{},"cmd":"cmd_test_echo","args":{{"n":{}}}}})", id, id) + "\n";
    }
    feed.push(std::move(lines));
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  feed.close();
  reader.join();
  auto by_id = sink.replies_by_id();
  EXPECT_EQ(by_id.size(), static_cast<std::size_t>(kBursts * kPerBurst));
  for (const auto& [key, n] : by_id) EXPECT_EQ(n, 1) << "id " << key;
}

TEST_F(HeadlessReaderTest, ACommandRunOnTheReaderMayWaitForATask) {
  // Read in one burst: the task read first must have started when the reader runs the command
  // that waits for it, and a task the reader's command starts itself must not wait for the burst.
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  std::string lines;
  for (int i = 1; i <= 5; ++i)
    lines += fmt::format(R"({{"id":{},"cmd":"cmd_test_echo","args":{{"n":{}}}}})", i, i) + "\n";
  lines += R"({"id":"raise","cmd":"cmd_test_raise"})"
           "\n";
  lines += R"({"id":"await","cmd":"cmd_test_await_raise"})"
           "\n";
  lines += R"({"id":"nested","cmd":"cmd_test_nested"})"
           "\n";
  std::istringstream in(lines);
  t->run(table, in);
  std::lock_guard lock(sink.mu);
  EXPECT_NE(sink.text.find(R"({"id":"await","ok":true})"), std::string::npos) << sink.text;
  EXPECT_NE(sink.text.find(R"({"id":"nested","ok":true})"), std::string::npos) << sink.text;
}

TEST_F(HeadlessReaderTest, NothingIsHeldWhileTheReaderWaitsForInput) {
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  FeedBuf feed;
  std::istream in(&feed);
  std::thread reader([&] { t->run(table, in); });
  // Each request is answered while the input is still open, a task's and a reader command's.
  feed.push(R"({"id":1,"cmd":"cmd_test_echo","args":{"n":7}})"
            "\n");
  EXPECT_TRUE(sink.wait_for_text(R"({"id":1,"ok":7})", std::chrono::seconds(10)));
  feed.push(R"({"id":2,"cmd":"cmd_test_sync_echo","args":{"n":8}})"
            "\n"
            R"({"id":3,"cmd":"cmd_test_echo","args":{"n":9}})"
            "\n");
  EXPECT_TRUE(sink.wait_for_text(R"({"id":3,"ok":9})", std::chrono::seconds(10)));
  EXPECT_TRUE(sink.wait_for_text(R"({"id":2,"ok":8})", std::chrono::seconds(1)));
  feed.close();
  reader.join();
}

TEST_F(HeadlessReaderTest, TheFirstTaskRunsAsAPoolTaskWhileTheReadingGoesOn) {
  // The run's first task may be run by the thread that called run(), another one taking over the
  // reading: it must still count as on the pool (its blocking work runs in place), and requests
  // read after it must be answered while it runs, here the one it waits for.
  table.task<StoreError>(
      "cmd_test_await_flag",
      [](std::shared_ptr<Flag> f) -> std::expected<bool, StoreError> {
        const bool on_pool = Runtime::get().on_blocking_pool();
        std::unique_lock lock(f->mu);
        return f->cv.wait_for(lock, std::chrono::seconds(10), [&] { return f->set; }) && on_pool;
      },
      State<Flag>{"flag"});
  table.sync<StoreError>(
      "cmd_test_sync_raise", CommandKind::Inline,
      [](std::shared_ptr<Flag> f) -> std::expected<bool, StoreError> {
        std::lock_guard lock(f->mu);
        f->set = true;
        f->cv.notify_all();
        return true;
      },
      State<Flag>{"flag"});
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  FeedBuf feed;
  std::istream in(&feed);
  std::thread reader([&] { t->run(table, in); });
  feed.push(R"({"id":1,"cmd":"cmd_test_await_flag"})"
            "\n");
  feed.push(R"({"id":2,"cmd":"cmd_test_echo","args":{"n":5}})"
            "\n");
  EXPECT_TRUE(sink.wait_for_text(R"({"id":2,"ok":5})", std::chrono::seconds(10)));
  feed.push(R"({"id":3,"cmd":"cmd_test_sync_raise"})"
            "\n");
  EXPECT_TRUE(sink.wait_for_text(R"({"id":1,"ok":true})", std::chrono::seconds(20))) << sink.text;
  // The end of input still waits for every reply, the first task's among them.
  feed.push(R"({"id":4,"cmd":"cmd_test_echo","args":{"n":6}})"
            "\n");
  feed.close();
  reader.join();
  auto by_id = sink.replies_by_id();
  EXPECT_EQ(by_id, (std::map<std::string, int>{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}}));
}

// Every failed reply leaves one debug line naming the command and the error's kind, and nothing of
// the message: these carry what the user typed, a path, a name.
TEST_F(HeadlessReaderTest, FailedRepliesAreLoggedByCommandAndKindOnly) {
  table.task<StoreError>("cmd_test_missing", []() -> std::expected<bool, StoreError> {
    return std::unexpected(StoreError::not_found("/home/jeanne/lettre.txt"));
  });
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  log->set_pattern("%l %v");
  auto logger = spdlog::default_logger();
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  logger->sinks().push_back(log);
  std::istringstream in(R"({"id":1,"cmd":"cmd_test_echo","args":{"n":4}})"
                        "\n"
                        R"({"id":2,"cmd":"cmd_test_echo","args":{"n":"Jeanne Dupont"}})"
                        "\n"
                        R"({"id":3,"cmd":"cmd_test_missing","args":{}})"
                        "\n"
                        R"({"id":4,"cmd":"cmd_test_unknown","args":{}})"
                        "\n"
                        R"({"id":5,"cmd":"cmd_test_echo","args":{"n":5},"window":"aide"})"
                        "\n");
  t->run(table, in);
  logger->sinks().pop_back();
  logger->set_level(level);
  std::vector<std::string> lines;
  for (auto& line : log->last_formatted()) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find("commande en échec") != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "debug commande en échec : cmd_test_echo (text)",
                       "debug commande en échec : cmd_test_echo (text)",
                       "debug commande en échec : cmd_test_missing (NotFound)",
                       "debug commande en échec : cmd_test_unknown (text)",
                   }));
  EXPECT_TRUE(sink.wait_for_text(R"({"id":3,"err":{"kind":"NotFound","message":"/home/jeanne/lettre.txt"}})",
                                 std::chrono::seconds(1)));
}

TEST_F(HeadlessReaderTest, ALineLongerThanItsCommandTakesIsRefusedBeforeItIsDecoded) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::atomic<int> decoded{0};
  table
      .task<StoreError>(
          "cmd_test_small",
          [&decoded](std::int64_t n) -> std::expected<std::int64_t, StoreError> {
            ++decoded;
            return n;
          },
          Arg<std::int64_t>{"n"})
      .accepts_requests_up_to(2 * kMiB);
  table
      .task<StoreError>(
          "cmd_test_checked",
          [&decoded](std::int64_t n) -> std::expected<std::int64_t, StoreError> {
            ++decoded;
            return n;
          },
          Arg<std::int64_t>{"n"})
      .refuses_early([](std::string_view request) -> std::optional<std::string> {
        if (request.find("interdit") != std::string_view::npos) return json_string_text("refusé tôt");
        return std::nullopt;
      });
  // One that takes more than the default bound: its line is read whole.
  table
      .task<StoreError>(
          "cmd_test_large",
          [&decoded](std::int64_t n) -> std::expected<std::int64_t, StoreError> {
            ++decoded;
            return n;
          },
          Arg<std::int64_t>{"n"})
      .accepts_requests_up_to(kMaxRequestBytes + 4 * kMiB);
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  std::string input;
  const auto line = [&input](int id, const std::string& cmd, std::string_view word, std::size_t pad) {
    input += R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{"n":)" + std::to_string(id) +
             R"(,"pad":")";
    input += word;
    input.append(pad, 'p');
    input += "\"}}\n";
  };
  line(1, "cmd_test_small", "", 3 * kMiB);
  line(2, "cmd_test_echo", "", 3 * kMiB);
  line(3, "cmd_test_checked", "interdit", 2 * kMiB);
  line(4, "cmd_test_checked", "", 2 * kMiB);
  // Longer than every command takes: only its start is kept while it is read.
  line(5, "cmd_test_echo", "", kMaxRequestBytes);
  line(6, "cmd_test_small", "court", 0);
  line(7, "cmd_test_large", "", kMaxRequestBytes + kMiB);
  std::istringstream in(std::move(input));
  t->run(table, in);
  for (const char* reply :
       {R"x({"id":1,"err":"requête trop volumineuse (4 Mio, 2 Mio au plus pour cmd_test_small)"})x",
        R"({"id":2,"ok":2})", R"({"id":3,"err":"refusé tôt"})", R"({"id":4,"ok":4})",
        R"x({"id":5,"err":"requête trop volumineuse (129 Mio, 128 Mio au plus pour cmd_test_echo)"})x",
        R"({"id":6,"ok":6})", R"({"id":7,"ok":7})"}) {
    EXPECT_TRUE(sink.wait_for_text(reply, std::chrono::seconds(10))) << reply;
  }
  EXPECT_EQ(decoded.load(), 3) << "the refused ones never reached their body";
}

TEST_F(HeadlessReaderTest, RepliesAreNotHeldWhileALongLineIsRead) {
  Sink sink;
  auto t = std::make_shared<HeadlessTransport>(sink.file);
  table.set_env({&states, t});
  FeedBuf feed;
  std::istream in(&feed);
  std::thread reader([&] { t->run(table, in); });
  feed.push(R"({"id":0,"cmd":"cmd_test_echo","args":{"n":6}})"
            "\n");
  ASSERT_TRUE(sink.wait_for_text(R"({"id":0,"ok":6})", std::chrono::seconds(10)));
  // A request, and the start of a long line right behind it: the reply comes before the line ends.
  feed.push(R"({"id":1,"cmd":"cmd_test_echo","args":{"n":7}})"
            "\n"
            R"({"id":2,"cmd":"cmd_test_echo","args":{"n":8,"pad":")" +
            std::string(std::size_t{1} << 20, 'p'));
  EXPECT_TRUE(sink.wait_for_text(R"({"id":1,"ok":7})", std::chrono::seconds(5)));
  feed.push("\"}}\n");
  EXPECT_TRUE(sink.wait_for_text(R"({"id":2,"ok":8})", std::chrono::seconds(10)));
  feed.close();
  reader.join();
}

TEST(FailureKind, NamesTheKindAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"kind":"NotFound","message":"/home/jeanne/lettre.txt"})", "NotFound"},
      {R"( {"kind":"SessionRequired"})", "SessionRequired"},
      // Only the top-level member counts, wherever it stands.
      {R"({"message":"{\"kind\":\"Forged\"}","kind":"DatabaseError"})", "DatabaseError"},
      {R"({"detail":{"kind":"Forged"}})", "?"},
      {R"("invalid args `id` for command `cmd_x`: Jeanne")", "text"},
      // A kind that is not a plain name is not repeated into the log.
      {R"({"kind":"Not Found: /home/jeanne"})", "?"},
      {R"({"kind":"\u0041"})", "?"},
      {R"({"kind":""})", "?"},
      {R"({"kind":5})", "?"},
      {"null", "?"},
      {"", "?"},
  };
  for (const auto& [reply, kind] : cases) EXPECT_EQ(failure_kind(reply), kind) << reply;
}

}  // namespace
}  // namespace vx
