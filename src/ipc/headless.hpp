#pragma once
// The headless transport: one JSON request per line on an input stream, one reply per line on an
// output stream.
//
//   request: {"id":1,"cmd":"cmd_x","args":{...},"window":"main"}   ("window" optional)
//   reply:   {"id":1,"ok":<result>}  or  {"id":1,"err":<error>}
//   event:   {"event":"name","payload":<value>}
//
// Replies come out in the order commands finish. A malformed line gets an error line with its id
// when the id can still be read from it, with a null id otherwise. At end of input, run() returns once every pending
// reply has been written.

#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "ipc/call.hpp"
#include "ipc/command.hpp"

namespace vx {

class HeadlessTransport : public AppHandle, public std::enable_shared_from_this<HeadlessTransport> {
 public:
  explicit HeadlessTransport(std::FILE* out);
  ~HeadlessTransport() override;

  bool emit(std::string_view event, const Json& payload) override;

  // Handles one input line (exposed for tests and benchmarks).
  void handle_line(const CommandTable& table, std::string_view line) { handle_request(table, line, true); }
  // Reads lines until end of input, then waits for pending replies.
  void run(const CommandTable& table, std::istream& in);
  void wait_idle();

  // Runs `fn` once the start is over: after the first task's reply is out, or as soon as the
  // reader has no request in hand and would wait for input, whichever comes first (and at the
  // latest when the input ends); at once when that has happened already. For what a start must
  // set going but its first reply need not wait for (a thread only later requests use).
  void after_start(std::function<void()> fn);

  void write_line(const std::string& line);
  // One line made of three pieces, written without joining them first (a reply's body can be
  // large: it goes out from the command's own text).
  void write_line(std::string_view head, std::string_view body, std::string_view tail);

 private:
  // Writes the lines gathered for the next write, unless a write is in progress or the reader
  // holds them.
  void write_gathered();
  // `on_reader`: called by the thread that reads the input (it may hold a batch of tasks). `owner`:
  // the string `line` views, wiped and let go once the request is parsed (and in any case before
  // this returns).
  void handle_request(const CommandTable& table, std::string_view line, bool on_reader, std::string* owner = nullptr);
  // A request for a task command, read whole by the reader, is decoded on the pool thread that runs
  // the task: true when `line` went there.
  bool hand_over_task_line(const CommandTable& table, std::string& line);
  // Reads and handles lines until end of input. With `lent_task`, when the first request for a
  // task command finds the blocking pool without a thread, the reading stops there instead: its
  // line is left in `lent_task`, counted as pending, for the calling thread to run once another
  // has taken over the reading.
  void read_requests(const CommandTable& table, std::istream& in, std::string* lent_task);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx
