// The low-level read and write loops every durable file write and whole-file read goes through.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/fs_util.hpp"
#include "support/headless_client.hpp"

namespace vx::platform {
namespace {

using namespace std::chrono_literals;

// Keeps signalling one thread, with a handler installed without SA_RESTART, so that its blocking
// read(2) or write(2) calls keep ending early: with EINTR before any byte moved, with a short
// count after some did.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) {
    struct sigaction sa{};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, &old_);
    thread_ = std::thread([this, target] {
      while (!stop_.load()) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(200us);
      }
    });
  }
  ~Interrupter() {
    stop_.store(true);
    thread_.join();
    ::sigaction(SIGUSR1, &old_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  struct sigaction old_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return s;
}

struct Pipe {
  int rd = -1;
  int wr = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    rd = fds[0];
    wr = fds[1];
  }
  ~Pipe() {
    if (rd >= 0) ::close(rd);
    if (wr >= 0) ::close(wr);
  }
  void close_write() {
    ::close(wr);
    wr = -1;
  }
};

TEST(WriteAll, DeliversEveryByteThroughInterruptedAndShortWrites) {
  const std::string bytes = pattern(4 << 20);  // far more than a pipe holds: the writer blocks
  Pipe pipe;
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(pipe.rd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(20us);  // a slow reader keeps the writer blocked on a full pipe
    }
  });
  std::error_code ec;
  {
    Interrupter interrupts(::pthread_self());
    ec = write_all(pipe.wr, bytes);
  }
  pipe.close_write();
  reader.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, ReportsTheErrorOfTheFailedWrite) {
  test::TempDir dir;
  auto p = fs::path(dir.path()) / "f";
  int fd = ::open(p.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_all(fd, "x"), std::error_code(EBADF, std::generic_category()));
  ::close(fd);
}

TEST(ReadToEnd, GathersEveryByteThroughInterruptedReads) {
  const std::string bytes = pattern(1 << 20);
  Pipe pipe;
  std::thread writer([&] {
    // Small pieces with pauses: the reader waits on an empty pipe most of the time.
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
      std::string_view piece = std::string_view(bytes).substr(at, 16384);
      while (!piece.empty()) {
        ssize_t n = ::write(pipe.wr, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(300us);
    }
    pipe.close_write();
  });
  std::string out = "kept:";
  std::error_code ec;
  {
    Interrupter interrupts(::pthread_self());
    ec = read_to_end(pipe.rd, out);
  }
  // Should the read have stopped early, take the rest so that the writer can finish.
  for (char rest[4096];;) {
    ssize_t n = ::read(pipe.rd, rest, sizeof rest);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  writer.join();
  EXPECT_FALSE(ec) << ec.message();
  ASSERT_EQ(out.size(), 5 + bytes.size());
  EXPECT_TRUE(out.starts_with("kept:") && out.substr(5) == bytes);
}

TEST(ReadToEnd, ReportsTheErrorOfTheFailedRead) {
  test::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string out;
  EXPECT_EQ(read_to_end(fd, out), std::error_code(EISDIR, std::generic_category()));
  char c;
  EXPECT_EQ(read_some(fd, &c, 1).error(), std::error_code(EISDIR, std::generic_category()));
  ::close(fd);
}

// A name's bytes made text: what GLib's g_utf8_make_valid gives for the same bytes (the referee),
// each byte that starts no well-formed sequence, and each NUL, one U+FFFD.
TEST(LossyUtf8, GivesWhatGLibGivesForTheSameBytes) {
  const std::string_view cases[] = {
      "",
      "/home/léa/Été 2026/note.md",
      "caf\xe9.txt",            // Latin-1
      "caf\xc3",                // cut short at the end
      "\xe2\x82 euro",           // a three-byte sequence cut short: two bytes, two U+FFFD
      "\xc0\xaf",               // an overlong '/'
      "\xed\xa0\x80",           // a surrogate half
      "\xf4\x90\x80\x80",       // past U+10FFFF
      "\xff\xfe",
      std::string_view("a\0b", 3),
      "\xf0\x9f\x98\x80 \x80",  // a valid emoji, then a continuation byte alone
  };
  for (const std::string_view bytes : cases) {
    gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    const std::string expected(fixed);
    g_free(fixed);
    EXPECT_EQ(lossy_utf8(bytes), expected) << bytes;
  }
}

}  // namespace
}  // namespace vx::platform
