// The limited child: its limits and descriptors as the child sees them, frames both ways, and a
// child that does not answer in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/memory_group.hpp"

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
                                {.address_space = 512ULL << 20, .cpu_seconds = 7},
                                {},
                                {}});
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
      {"/bin/sh", {"-c", "read -r a; read -r b; printf 'E %s\\n%s' ${#b} \"$b\"; printf 'R 0\\n'"}, {}, {}, {}});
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
                        {"\x01 3\nabc", FrameReader::Failure::Malformed},  // a control character as the tag
                        {"\n 3\nabc", FrameReader::Failure::Malformed},
                        {"E \t3\nabc", FrameReader::Failure::Malformed},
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
  auto c = ChildProcess::start({"/bin/sleep", {"30"}, {}, {}, {}});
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

TEST(ChildProcess, DescriptorsHandedOverTheChannelArriveWithTheirFrame) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int file_pipe[2];
  ASSERT_EQ(::pipe(file_pipe), 0);
  ASSERT_EQ(::write(file_pipe[1], "through", 7), 7);
  ::close(file_pipe[1]);
  // The settings first, then the request with its descriptor, as the parent sends them to a child
  // started ahead of its work: one read may take the end of the one and the start of the other.
  ASSERT_TRUE(send_all(pair[0], frame('S', "{}"), {}, in(5s)));
  ASSERT_TRUE(send_all(pair[0], frame('Q', "{\"n\":1}"), {file_pipe[0]}, in(5s)));
  ::close(file_pipe[0]);
  FrameReader reader(1024);
  std::vector<int> got;
  auto s = reader.next_from_fd(pair[1], &got);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->tag, 'S');
  auto q = reader.next_from_fd(pair[1], &got);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->payload, "{\"n\":1}");
  ASSERT_EQ(got.size(), 1u);
  char buf[16];
  EXPECT_EQ(::read(got[0], buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "through");
  EXPECT_NE(::fcntl(got[0], F_GETFD) & FD_CLOEXEC, 0);
  ::close(got[0]);
  ::close(pair[0]);
  ::close(pair[1]);
}

// State and parent of a process, as /proc tells them; 'X' when it is gone.
std::pair<char, int> state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {'X', 0};
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  int ppid = 0;
  rest >> state >> ppid;
  return {state, ppid};
}

TEST(ChildProcess, AStoppedChildDoesNotOutliveItsParent) {
  // A parent process that starts a child from a worker thread that then ends, stops the child and
  // is killed: the child goes with it.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    ::close(report[0]);
    pid_t child_pid = -1;
    std::thread([&] {
      auto c = ChildProcess::start({"/bin/sleep", {"60"}, {}, {}, {}});
      if (c) {
        child_pid = c->pid();
        new ChildProcess(std::move(*c));  // kept for the life of this process
      }
    }).join();
    if (child_pid > 0) ::kill(child_pid, SIGSTOP);
    (void)!::write(report[1], &child_pid, sizeof child_pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ASSERT_GT(child, 0);
  // The worker thread that started it has ended: the child still runs (stopped, once the signal
  // has reached it).
  char stopped = state_of(child).first;
  for (int i = 0; i < 200 && stopped != 'T'; ++i) {
    std::this_thread::sleep_for(10ms);
    stopped = state_of(child).first;
  }
  EXPECT_EQ(stopped, 'T');
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // Gone, or a zombie left to whoever adopted it.
  char state = 'T';
  for (int i = 0; i < 200 && state != 'X' && state != 'Z'; ++i) {
    std::this_thread::sleep_for(25ms);
    state = state_of(child).first;
  }
  EXPECT_TRUE(state == 'X' || state == 'Z') << state;
  if (state != 'X' && state != 'Z') ::kill(child, SIGKILL);
}

TEST(ChildProcess, MemoryInUseIsBoundedWhereTheSystemLetsUs) {
  const ChildLimits limits{.address_space = 1ULL << 30, .memory = 64ULL << 20, .address_space_in_group = 8ULL << 30};
  auto c = ChildProcess::start({"/bin/sh", {"-c", "read -r go; ulimit -v"}, limits, {}, {}});
  ASSERT_TRUE(c.has_value()) << c.error();
  const auto group = memory_group_limit(c->pid());
  ASSERT_TRUE(c->send("go\n", in(5s)));
  const std::string out = all_output(*c);
  if (!c->memory_bounded()) {
    // No group to be had here: the address space is bounded instead.
    EXPECT_EQ(out, "1048576\n");
    GTEST_SKIP() << "no memory group can be made here";
  }
  EXPECT_EQ(group, 64ULL << 20);
  EXPECT_EQ(out, "8388608\n");
  // A child that needs more than its group holds is killed, and says why.
  auto greedy = ChildProcess::start(
      {"/bin/sh", {"-c", "read -r go; x=$(head -c 100000000 /dev/zero | tr '\\0' a); echo ${#x}"}, limits, {}, {}});
  ASSERT_TRUE(greedy.has_value());
  ASSERT_TRUE(greedy->send("go\n", in(5s)));
  all_output(*greedy);
  auto end = greedy->finish(in(10s));
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->signaled);
  EXPECT_EQ(end->code, SIGKILL);
  EXPECT_TRUE(end->out_of_memory);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  auto c = ChildProcess::start({"/nonexistent/helper", {}, {}, {}, {}});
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
