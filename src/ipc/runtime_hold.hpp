#pragma once

// Between the two calls, a timer armed with Runtime::spawn_after for a second or more from now
// starts no worker thread: the first reply of a start then does not wait for a thread that only a
// later timer needs. Once let go (or as soon as a sooner timer or a job needs the workers), the
// thread starts and the timers fire as they fall due.
namespace vx {

void hold_timer_thread();
void let_go_timer_thread();

}  // namespace vx
