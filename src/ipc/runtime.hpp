#pragma once
// The process's async runtime: a blocking pool for database and file work and for the command
// tasks, whose first step is nearly always such work, and a few worker threads for timers and
// detached jobs. Pool threads start when work finds none idle and end after a while without work.
// Created on first use, shared by the whole process.

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/expected.hpp"
#include "ipc/panic.hpp"

namespace vx {

class Runtime {
 public:
  static Runtime& get();

  // Runs `fn` detached on a worker thread.
  void spawn(std::function<void()> fn);
  // Runs `fn` on the blocking pool.
  void spawn_blocking(std::function<void()> fn);
  // Runs a command task on the blocking pool. While the calling thread holds a TaskBatch open, the
  // task is kept with the others posted meanwhile and they go to the pool together (one lock, one
  // round of wake-ups) when the batch is flushed or closed.
  void post_task(std::function<void()> fn);
  // Groups the command tasks one thread posts in a burst (a reader with more requests in hand).
  // Not reentrant: at most one open batch per thread.
  class TaskBatch {
   public:
    TaskBatch();
    ~TaskBatch();
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;
    // Posts the tasks held so far.
    void flush();
    // Posts the tasks held so far and lets this thread's tasks go straight to the pool until
    // resume() (for work on this thread that may wait for a task it posts).
    void pause();
    void resume();

   private:
    std::vector<std::function<void()>> held_;
  };
  // Runs `fn` on the blocking pool; the first command task it posts (post_task) runs in place,
  // on that same thread, instead of being posted again: for a job whose only work is to start one
  // task (a request read by the reader and decoded on the pool).
  void post_task_starter(std::function<void()> fn);
  // Runs `fn` on the calling thread as a blocking-pool thread runs a job given to
  // post_task_starter: the first command task it posts runs in place, and so does its work for the
  // pool. For a thread that has a task in hand and nothing else to do until it ends, while the pool
  // has no thread at all (one would have to be started and scheduled first).
  void run_task_starter_here(std::function<void()> fn);
  // Number of threads of the blocking pool, idle or busy (a snapshot).
  std::size_t blocking_threads() const;
  // True on a thread of the blocking pool.
  bool on_blocking_pool() const;
  // Number of jobs waiting for a blocking-pool thread (a snapshot).
  std::size_t blocking_jobs_waiting() const;
  // Runs `fn` on a worker once `delay` has passed, from a timer: no thread waits meanwhile, and a
  // pending timer never holds the process back from ending. The returned function cancels it
  // (`fn` then never runs); calling it after `fn` ran does nothing.
  std::function<void()> spawn_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Number the runtime gives the next task (task and blocking steps share one counter).
  std::uint64_t next_task_id();
  // Waits until every queued job has run; used at shutdown and in tests.
  void drain();
  // Waits, at most `within`, until no job of the pool or the workers waits or runs (a timer not
  // yet due is not waited for), each job's captures released; false if some are still going. For
  // a program about to end through its static destructors, which a job still running would use.
  bool settle(std::chrono::milliseconds within);
  // The runtime if something has made it, else null (settling one never made has nothing to wait for).
  static Runtime* if_made();

  ~Runtime();

 private:
  Runtime();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `fn` on the blocking pool and waits for it; called on a blocking-pool thread (a command task),
// it runs `fn` right there, which saves a hand-off and holds no second thread. When `fn` throws, the
// failure is logged by the panic hook and the result is the runtime's description of it
// ("task N panicked with message ...").
template <class F>
auto run_blocking_raw(F&& fn) -> Expected<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  auto& rt = Runtime::get();
  auto id = rt.next_task_id();
  if (rt.on_blocking_pool()) {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        return {};
      } else {
        return fn();
      }
    } catch (...) {
      auto desc = panic_description(id, std::current_exception());
      std::string what;
      log_panic(panic_message(std::current_exception(), what) ? what : desc);
      return std::unexpected(std::move(desc));
    }
  }
  auto promise = std::make_shared<std::promise<Expected<R, std::string>>>();
  auto fut = promise->get_future();
  // What `fn` holds is let go before its result is handed back, so that the caller, once resumed,
  // owns what it shared with `fn` alone: a store pool captured by `fn` and released by the caller
  // right after is closed then, its threads joined, and not later on this thread while the caller
  // goes on (reopening the same file, or ending the program with the pool still running).
  rt.spawn_blocking([promise, id, f = std::optional<std::decay_t<F>>(std::forward<F>(fn))]() mutable {
    std::optional<Expected<R, std::string>> out;
    try {
      out.emplace((*f)());
    } catch (...) {
      auto desc = panic_description(id, std::current_exception());
      std::string what;
      log_panic(panic_message(std::current_exception(), what) ? what : desc);
      out.emplace(std::unexpected(std::move(desc)));
    }
    f.reset();
    promise->set_value(std::move(*out));
  });
  return fut.get();
}

}  // namespace vx
