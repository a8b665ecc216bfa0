#pragma once
// The interface speaks French, and so should the dialogs the window process draws itself (GTK's
// file chooser and print dialog, the web view's file picker): they take their texts from the
// process's message language, which under C.UTF-8 or an English session is English.
//
// French goes first in this process's LANGUAGE list (the list gettext reads); programs the process
// starts for the user (their browser, their file manager) get the session's own list back, so
// opening a link never turns the user's browser French.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::platform {

// The LANGUAGE list with French first: "fr", then the session's list without its own French.
std::string interface_language_list(std::string_view session_list);

// Puts French first for this process. Call once, on the main thread, after the toolkit has set
// the locale (gtk_init) and before windows open; the messages locale "C" or "POSIX" (which makes
// gettext ignore LANGUAGE) becomes "C.UTF-8" for messages only, never for numbers or dates.
void prefer_interface_language();

// This process's environment as "NAME=value" entries, with LANGUAGE as the session had it before
// prefer_interface_language (absent if it was absent).
std::vector<std::string> environment_for_user_programs();

}  // namespace vx::platform
