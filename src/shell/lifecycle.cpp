/*
 * Ends the program in two stages and turns shortcut texts into key data. The quit side clears a
 * shared gate, tells the interface through an event, then lets a detached thread poll that gate
 * until it is set or time runs out. The shortcut side splits the text at plus signs, reads all
 * parts but the last as modifiers and the last as the key, and can then write the result in two
 * notations.
 */
#include "shell/lifecycle.hpp"

#include <cctype>
#include <system_error>
#include <thread>
#include <vector>

#include "base/try.hpp"

namespace vx::shell {

void quit_handover_wait(const std::shared_ptr<QuitGate>& gate, const std::function<void(int)>& exit_app,
                        QuitTiming timing) {
  auto start = std::chrono::steady_clock::now();
  // Read before the first sleep: a confirmation already given ends the wait at once.
  while (!gate->ready.load()) {
    // Checked before each sleep, so the wait can pass the limit by about one poll interval.
    if (std::chrono::steady_clock::now() - start >= timing.limit) break;
    std::this_thread::sleep_for(timing.poll);
  }
  exit_app(0);
}

void start_quit_handover(AppHandle& app, std::shared_ptr<QuitGate> gate, std::function<void(int)> exit_app,
                         QuitTiming timing) {
  // Must come before the event: a reset after it could wipe out a confirmation that arrived
  // quickly, and the wait would then run to its limit.
  gate->ready.store(false);
  if (!app.emit(kBeforeQuitEvent, Json())) {
    exit_app(0);
    return;
  }
  try {
    // The captures are copies because the thread outlives this call. `app` is left out, being only
    // a reference, and `exit_app` must be callable from this thread.
    std::thread([gate, exit_app, timing] { quit_handover_wait(gate, exit_app, timing); }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: end at once, as when the interface cannot be told.
    exit_app(0);
  }
}

namespace {

std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Key names as written in shortcut texts, to their code name and the grabber's key name.
Expected<std::pair<std::string, std::string>, std::string> key_of(std::string_view raw) {
  std::string k = lower(raw);
  if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0]))) {
    return std::pair{"Key" + std::string(1, static_cast<char>(std::toupper(k[0]))), k};
  }
  if (k.size() == 1 && std::isdigit(static_cast<unsigned char>(k[0]))) return std::pair{"Digit" + k, k};
  if (k == "space") return std::pair{std::string("Space"), std::string("space")};
  if (k == "enter" || k == "return") return std::pair{std::string("Enter"), std::string("Return")};
  if (k == "tab") return std::pair{std::string("Tab"), std::string("Tab")};
  if (k == "escape" || k == "esc") return std::pair{std::string("Escape"), std::string("Escape")};
  // A lone "f" was already taken as a letter above. "f12" gives n = 1, then 12; "f0" and "f25"
  // fall through to the error.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i])))
        return std::unexpected("touche inconnue : " + std::string(raw));
      n = n * 10 + (k[i] - '0');
    }
    if (n >= 1 && n <= 24) return std::pair{"F" + std::to_string(n), "F" + std::to_string(n)};
  }
  return std::unexpected("touche inconnue : " + std::string(raw));
}

}  // namespace

// "Ctrl+Alt+K" splits into three parts and yields control, alt, code "KeyK" and grab key "k". A
// key without modifiers is accepted.
Expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut s;
  // Stops before the last part, which is the key. An empty part, as in "Ctrl++K", is refused as an
  // unknown modifier.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "shift") s.shift = true;
    else if (m == "control" || m == "ctrl" || m == "commandorcontrol" || m == "cmdorctrl") s.control = true;
    else if (m == "alt" || m == "option") s.alt = true;
    else if (m == "super" || m == "meta" || m == "command" || m == "cmd") s.super = true;
    else return std::unexpected("modificateur inconnu : " + std::string(parts[i]));
  }
  if (parts.back().empty()) return std::unexpected("raccourci sans touche : " + std::string(text));
  VX_TRY(auto key, key_of(parts.back()));
  s.code = key.first;
  s.grab_key = key.second;
  return s;
}

std::string Shortcut::text() const {
  std::string out;
  if (shift) out += "shift+";
  if (control) out += "control+";
  if (alt) out += "alt+";
  if (super) out += "super+";
  return out + code;
}

// The modifier order is fixed, so the order in which they were typed does not show in the result.
std::string Shortcut::accelerator() const {
  std::string out;
  if (shift) out += "<Shift>";
  if (control) out += "<Ctrl>";
  if (alt) out += "<Alt>";
  if (super) out += "<Super>";
  return out + grab_key;
}

}  // namespace vx::shell
