#pragma once
// What the system does with a broken invariant (an exception that escapes an operation).
#include <exception>
#include <string>
#include <string_view>

namespace vx {

// Logs the error record "plantage : " followed by the description.
void log_panic(std::string_view description);

// The text of an escaped exception: its what() for std::exception, empty otherwise.
// Returns false when the exception carried no text.
bool panic_message(std::exception_ptr ep, std::string& out);

// "task {id} panicked with message \"...\"" or "task {id} panicked", as the task layer reports a
// blocking step or task body that did not return.
std::string panic_description(std::uint64_t task_id, std::exception_ptr ep);

}  // namespace vx
