#pragma once
// The web-content processes a test process started, to end them as a crash would.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace vx::test {

// The web-content processes this test process started (WebKit names them "WebKitWebProcess";
// the kernel keeps the first 15 letters), found among its descendants.
inline std::set<pid_t> web_processes() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, name)
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      std::ifstream f(e.path() / "stat");
      std::getline(f, stat);
    } catch (const std::exception&) {
      continue;  // ended meanwhile
    }
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    pid_t parent = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    all[std::stoi(name)] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::set<pid_t> mine{getpid()}, out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, pn] : all) {
      if (mine.contains(pn.first) && mine.insert(pid).second) grew = true;
    }
  }
  for (pid_t p : mine) {
    if (all.contains(p) && all[p].second.starts_with("WebKitWebProc")) out.insert(p);
  }
  return out;
}

}  // namespace vx::test
