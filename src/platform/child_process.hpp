#pragma once
// A helper program of our own run as a child process with limits, for work done by a library that
// cannot be bounded from inside (a parser of files or of a stranger's bytes, an engine that runs
// any SQL): whatever it does to memory, threads or time stays in the child, which is killed when
// its deadline passes, and which never outlives this process (it is killed when this process
// ends, however it ends). What else it may reach is platform/child_sandbox.hpp's.
//
// The parent and the child talk over one stream socket, which is the child's standard input and
// standard output, in frames: "<tag> <length>\n" followed by <length> bytes (a tag is one
// printable byte; a payload is usually JSON text). The child's standard error is the parent's; no
// other descriptor of the parent reaches it but the ones the spec passes.
//
// Parent side:
//   auto child = platform::ChildProcess::start({program, {"--flag"}, {.address_space = 3ULL << 30}});
//   child->send(platform::frame('Q', request_json), deadline);
//   platform::FrameReader reader(kMaxPayload);
//   while (auto frame = reader.next_from(*child, deadline)) { ... }   // nullopt: see reader.failure()
// The limits are in force before the first byte reaches the child: a child program that reads
// what it must process from the channel works under them from its first byte of input on.
//
// Child side (in its main):
//   platform::FrameReader reader(kMaxPayload);
//   auto request = reader.next_from_fd(STDIN_FILENO);
//   platform::exit_when_parent_goes(STDIN_FILENO);   // once nothing more is to be read
//   platform::write_frame(STDOUT_FILENO, 'E', reply_json);

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::platform {

class MemoryGroup;

using Deadline = std::chrono::steady_clock::time_point;

struct ChildLimits {
  std::uint64_t address_space = 0;  // bytes of virtual memory (RLIMIT_AS); 0: not limited
  std::uint64_t cpu_seconds = 0;    // CPU time; the kernel kills the child one second after; 0: none
  // Memory in use (resident and swapped out), bounded by a memory control group of the child's
  // own where the system lets this process make one (the kernel then kills the child when it
  // needs more); 0: none. Where it is bounded so, `address_space_in_group` replaces
  // `address_space`: virtual memory is then only what the engine reserves, not what it uses.
  std::uint64_t memory = 0;
  std::uint64_t address_space_in_group = 0;  // 0: not limited
  // Core files are always off: a crashing child leaves nothing of its memory on disk.
};

struct ChildSpec {
  std::string program;            // an absolute path
  std::vector<std::string> args;  // after argv[0]
  ChildLimits limits;
  // Descriptors the child needs: they become its 3, 4, ... in this order (the caller keeps its own).
  std::vector<int> pass_fds;
  // The names of the variables of this process's environment the child keeps (see
  // child_environment); nothing: it inherits the whole environment.
  std::optional<std::vector<std::string>> environment;
};

// Starts the thread that starts every child (they inherit its scheduling priority and disk
// class) from the calling thread, if it is not running yet: called before starting a thread that
// lowers its own priority (background work), which would otherwise hand that priority to every
// child of the process if it happened to start the first one. Without it, the first child does.
void start_child_spawner();

// How a child ended.
struct ChildExit {
  bool signaled = false;
  int code = 0;  // the exit status, or the signal's number when signaled
  // Killed by the kernel for passing ChildLimits::memory.
  bool out_of_memory = false;
};

class ChildProcess {
 public:
  // Starts `spec.program` with its limits; the operating system's text when it cannot.
  static Expected<ChildProcess, std::string> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs and reaps it (see kill()).
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int channel() const { return fd_; }
  // Whether ChildLimits::memory holds through a memory group.
  bool memory_bounded() const { return group_ != nullptr; }

  // Writes all of `data` before `deadline`. False when the child closed its end, ended, or the
  // deadline passed. Never raises SIGPIPE in this process.
  bool send(std::string_view data, Deadline deadline);
  // The same, with `fds` handed over along with the first byte of `data` (which must not be
  // empty): the child receives its own copies (FrameReader::next_from_fd with `fds`).
  bool send(std::string_view data, const std::vector<int>& fds, Deadline deadline);

  // Some bytes into `buf`, waiting until `deadline` for the first: the count (> 0), 0 at the end of
  // the stream (the child closed its end or ended), or nullopt when the deadline passed or the
  // read failed.
  std::optional<std::size_t> receive(char* buf, std::size_t size, Deadline deadline);
  // After receive() answered the end of the stream: whether the child ended with bytes sent to it
  // still unread (the system resets the stream then), so that it never read all of them.
  bool ended_with_bytes_unread() const { return reset_; }
  // How many of the bytes sent the child has not read yet (0 once it read them all), from the
  // system's count of the channel; nullopt when it cannot be had.
  std::optional<std::size_t> bytes_unread() const;

  // Ends the child at once (SIGKILL) and closes the channel. Reaping does not wait for the kernel
  // to tear down a large child: one not gone yet is reaped by a short-lived thread once it is.
  void kill();

  // Closes this end of the channel and waits until `deadline` for the child to end by itself;
  // kills it then. The way it ended, or nullopt when it had to be killed.
  std::optional<ChildExit> finish(Deadline deadline);

  // Whether the child is still running (it may be a moment from ending).
  bool running();

  // A descriptor that becomes readable once the child has ended (a pidfd), for a caller that
  // watches it; -1 where the kernel offers none. It stays this object's.
  int exit_fd() const { return pidfd_; }

 private:
  static Expected<ChildProcess, std::string> start_with(const ChildSpec& spec, bool in_group);
  ChildProcess(pid_t pid, int fd, std::unique_ptr<MemoryGroup> group);
  void close_channel();
  void record_exit(int status);
  pid_t pid_ = -1;
  int fd_ = -1;
  int pidfd_ = -1;
  std::optional<ChildExit> exit_;
  std::unique_ptr<MemoryGroup> group_;
  bool reset_ = false;
};

// "<tag> <length>\n<payload>".
std::string frame(char tag, std::string_view payload);

struct Frame {
  char tag = 0;
  std::string payload;
};

// Reads frames from a byte stream, refusing a payload longer than `max_payload` and any header
// that is not "<printable byte> <decimal length>\n".
class FrameReader {
 public:
  enum class Failure { None, EndOfStream, Deadline, Malformed, TooLarge };

  explicit FrameReader(std::size_t max_payload) : max_payload_(max_payload) {}

  // Adds received bytes; then next() gives the frames they complete.
  void feed(const char* data, std::size_t size);
  std::optional<Frame> next();

  // The next frame from the child, reading as needed until `deadline`; nullopt with failure() set.
  std::optional<Frame> next_from(ChildProcess& child, Deadline deadline);
  // The next frame from a descriptor, blocking (the child's side); nullopt with failure() set.
  // With `fds`, descriptors handed over with the bytes read (ChildProcess::send with fds) are
  // appended to it; without, any such descriptor is closed.
  std::optional<Frame> next_from_fd(int fd, std::vector<int>* fds = nullptr);

  Failure failure() const { return failure_; }
  // After a Deadline failure: reads on with a later deadline, the bytes held kept.
  void clear_deadline() {
    if (failure_ == Failure::Deadline) failure_ = Failure::None;
  }
  // Whether bytes of a frame still to come are held (after next() gave every whole frame).
  bool has_buffered() const { return buffer_.size() > start_; }

 private:
  std::size_t max_payload_;
  std::string buffer_;
  std::size_t start_ = 0;
  Failure failure_ = Failure::None;
};

// Writes all of `data` to the stream socket `fd` before `deadline`, handing `fds` over with its
// first byte (which must then exist). False when the other end is gone or the deadline passed.
// Never raises SIGPIPE in this process.
bool send_all(int fd, std::string_view data, const std::vector<int>& fds, Deadline deadline);

// Writes a frame (blocking). False when the other end is gone. Allocates nothing: an allocation
// failure handler may call it.
bool write_frame(int fd, char tag, std::string_view payload);

// In a child: a thread that ends the process (status 0) as soon as anything arrives on `fd`, its
// channel, or the channel closes, which is what happens when the parent kills its end or dies.
// Call once nothing more is to be read from the channel.
void exit_when_parent_goes(int fd);
// The same for a child that goes on reading requests from `fd` (a socket): it ends the process
// only when the parent's end closes, leaving what arrives to the reader.
void exit_when_parent_hangs_up(int fd);

}  // namespace vx::platform
