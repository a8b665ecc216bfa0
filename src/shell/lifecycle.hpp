#pragma once
// The end of the program (the interface gets a short time to finish its work) and the global
// quick-capture shortcut.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/states.hpp"
#include "base/expected.hpp"
#include "ipc/call.hpp"

namespace vx::shell {

inline constexpr std::string_view kBeforeQuitEvent = "app://before-quit";
inline constexpr std::string_view kQuickCaptureEvent = "valtrix:quick-capture";

struct QuitTiming {
  std::chrono::milliseconds poll{20};
  std::chrono::milliseconds limit{1500};
};

// Polls the gate until the interface confirms or the limit passes, then ends with code 0.
void quit_handover_wait(const std::shared_ptr<QuitGate>& gate, const std::function<void(int)>& exit_app,
                        QuitTiming timing = {});

// The tray's quit: resets the gate (each end needs a fresh confirmation), tells the interface, and
// waits on a thread of its own so that the caller's loop stays free. When the event cannot be
// sent the end comes at once.
void start_quit_handover(AppHandle& app, std::shared_ptr<QuitGate> gate, std::function<void(int)> exit_app,
                         QuitTiming timing = {});

// A global shortcut such as "CommandOrControl+Alt+Space".
struct Shortcut {
  bool shift = false, control = false, alt = false, super = false;
  std::string code;      // key code name: "Space", "KeyK", "Digit1", "F5"
  std::string grab_key;  // the X key name: "space", "k", "1", "F5"
  // "shift+control+alt+super+" (those held) then the code: "control+alt+Space".
  std::string text() const;
  // The form the X key grabber takes: "<Ctrl><Alt>space".
  std::string accelerator() const;
};
Expected<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace vx::shell
