/*
 * Keeps two versions of LANGUAGE: the process's own, with French first, and the session's, for the
 * programs started on the user's behalf. prefer_interface_language saves the session's value
 * before it overwrites the variable, and environment_for_user_programs puts the saved value back
 * into the copy it returns, leaving the process's environment alone. Both hold the same mutex;
 * before the change is made, the copy is the environment as it stands.
 */
#include "platform/interface_language.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

// POSIX leaves this declaration to the program. The array ends with a null pointer, which stops
// the walk in environment_for_user_programs.
extern char** environ;

namespace vx::platform {

namespace {

constexpr std::string_view kInterfaceLanguage = "fr";

// Guards the two variables below and also keeps the setenv made here from altering environ while
// the other function walks it. A setenv made elsewhere does not take this lock.
std::mutex g_mu;
// Needed beside g_session_list, whose nullopt alone could mean either that nothing was changed yet
// or that LANGUAGE was unset before the change.
bool g_changed = false;
std::optional<std::string> g_session_list;  // LANGUAGE before the change; nullopt: unset

}  // namespace

// Keeps the session's order and drops empty items: "en_GB:fr_CA.UTF-8::de" gives "fr:en_GB:de",
// and an empty list gives "fr".
std::string interface_language_list(std::string_view session_list) {
  std::string out(kInterfaceLanguage);
  while (!session_list.empty()) {
    auto colon = session_list.find(':');
    std::string_view item = session_list.substr(0, colon);
    // "fr", "fr_FR", "fr_CA.UTF-8"...: already covered by the first entry.
    const bool french = item == kInterfaceLanguage ||
                        (item.starts_with(kInterfaceLanguage) && item.size() > 2 && (item[2] == '_' || item[2] == '.'));
    // A longer code that merely begins with the same two letters, such as "frr", has neither '_'
    // nor '.' in third place and so stays in the list.
    if (!item.empty() && !french) {
      out += ':';
      out += item;
    }
    // The last item has no colon after it. Without this break, npos + 1 would wrap to 0,
    // remove_prefix would remove nothing and the loop would never end.
    if (colon == std::string_view::npos) break;
    session_list.remove_prefix(colon + 1);
  }
  return out;
}

void prefer_interface_language() {
  std::lock_guard lock(g_mu);
  // A second run would read the list made by the first and save it as the session's own, so the
  // real one would be lost.
  if (g_changed) return;
  const char* current = std::getenv("LANGUAGE");
  // Copied into a string before setenv runs, since setenv may invalidate the pointer getenv
  // returned.
  g_session_list = current ? std::optional<std::string>(current) : std::nullopt;
  ::setenv("LANGUAGE", interface_language_list(current ? current : "").c_str(), 1);
  g_changed = true;
  // A null locale asks for the current name and changes nothing.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
}

std::vector<std::string> environment_for_user_programs() {
  std::lock_guard lock(g_mu);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    // The nine characters compared include the '=', so a variable whose name merely starts with
    // LANGUAGE is kept.
    if (g_changed && std::strncmp(*e, "LANGUAGE=", 9) == 0) continue;
    out.emplace_back(*e);
  }
  // If the session had "en", the process runs with "fr:en" while the copy ends with "LANGUAGE=en".
  // If the session had none, the entry skipped above is not replaced and the variable stays
  // absent.
  if (g_changed && g_session_list) out.push_back("LANGUAGE=" + *g_session_list);
  return out;
}

}  // namespace vx::platform
