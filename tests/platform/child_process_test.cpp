// The limited child: its limits and descriptors as the child sees them, frames both ways, and a
// child that does not answer in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/child_process.hpp"

namespace vx::platform {
namespace {

using namespace std::chrono_literals;

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Everything the child writes until it ends.
std::string all_output(ChildProcess& c) {
  std::string out;
  char buf[4096];
  while (auto n = c.receive(buf, sizeof buf, in(10s))) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(ChildProcess, StartsWithItsLimitsAndNoneOfOurDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY);  // inheritable: must not reach the child
  ASSERT_GE(stray, 0);
  // The limits hold from the first byte the child reads on.
  auto c = ChildProcess::start({"/bin/sh",
                                {"-c", "read -r go; ulimit -v; ulimit -t; ulimit -c; ls /proc/self/fd | tr '\\n' ' '"},
                                {.address_space = 512ULL << 20, .cpu_seconds = 7}});
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_TRUE(c->send("go\n", in(5s)));
  // ls opens its own folder (fd 3).
  EXPECT_EQ(all_output(*c), "524288\n7\n0\n0 1 2 3 ");
  auto end = c->finish(in(5s));
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->signaled);
  EXPECT_EQ(end->code, 0);
  ::close(stray);
}

TEST(ChildProcess, FramesBothWays) {
  // The child echoes the first line it reads back as a frame's payload.
  auto c = ChildProcess::start(
      {"/bin/sh", {"-c", "read -r a; read -r b; printf 'E %s\\n%s' ${#b} \"$b\"; printf 'R 0\\n'"}, {}});
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_TRUE(c->send(frame('Q', "{\"sql\":\"SELECT 1\"}") + "\n", in(5s)));
  FrameReader reader(1024);
  auto f = reader.next_from(*c, in(5s));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->tag, 'E');
  EXPECT_EQ(f->payload, "{\"sql\":\"SELECT 1\"}");
  auto empty = reader.next_from(*c, in(5s));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->tag, 'R');
  EXPECT_EQ(empty->payload, "");
  EXPECT_FALSE(reader.next_from(*c, in(5s)).has_value());
  EXPECT_EQ(reader.failure(), FrameReader::Failure::EndOfStream);
}

TEST(ChildProcess, RefusesMalformedAndOversizedFrames) {
  struct Case {
    std::string bytes;
    FrameReader::Failure failure;
  };
  const Case cases[] = {{"E 5000\n", FrameReader::Failure::TooLarge},
                        {"E x\n", FrameReader::Failure::Malformed},
                        {"E12\n", FrameReader::Failure::Malformed},
                        {std::string(40, 'a'), FrameReader::Failure::Malformed}};
  for (const auto& c : cases) {
    FrameReader r(1024);
    r.feed(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(r.next().has_value()) << c.bytes;
    EXPECT_EQ(r.failure(), c.failure) << c.bytes;
  }
  FrameReader split(1024);
  split.feed("R 3\nab", 6);
  EXPECT_FALSE(split.next().has_value());
  split.feed("c", 1);
  EXPECT_EQ(split.next()->payload, "abc");
}

TEST(ChildProcess, AChildThatDoesNotAnswerIsKilledAtItsDeadline) {
  auto c = ChildProcess::start({"/bin/sleep", {"30"}, {}});
  ASSERT_TRUE(c.has_value()) << c.error();
  const pid_t pid = c->pid();
  FrameReader reader(1024);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.next_from(*c, in(200ms)).has_value());
  EXPECT_EQ(reader.failure(), FrameReader::Failure::Deadline);
  EXPECT_FALSE(c->finish(in(100ms)).has_value());  // had to be killed
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Gone, zombie included, once the kernel has torn it down (a moment on a busy machine), with no
  // later start to reap it.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  auto c = ChildProcess::start({"/nonexistent/helper", {}, {}});
  if (c.has_value()) {
    // glibc may report a failed exec as the child's exit status 127 instead.
    auto end = c->finish(in(5s));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->code, 127);
  } else {
    EXPECT_NE(c.error().find("/nonexistent/helper"), std::string::npos) << c.error();
  }
}

}  // namespace
}  // namespace vx::platform
