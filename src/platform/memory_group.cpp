#include "platform/memory_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vx::platform {

namespace {

constexpr std::string_view kPrefix = "valtrix-";

struct Base {
  std::string dir;  // empty: no group can be made here
  int version = 0;
};

// The memory controller's folder of the group `pid` is in (0: this process), and its version.
Base group_of(const std::string& pid) {
  std::ifstream groups("/proc/" + pid + "/cgroup");
  std::string line, v1_path, v2_path;
  bool v2 = false;
  while (std::getline(groups, line)) {
    const auto a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    if (controllers.find(",memory,") != std::string::npos) v1_path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && b == a + 1) {
      v2 = true;
      v2_path = line.substr(b + 1);
    }
  }
  std::ifstream mounts("/proc/self/mountinfo");
  while (std::getline(mounts, line)) {
    // "<id> <parent> <dev> <root> <mount point> <options> ... - <type> <source> <super options>"
    std::istringstream in(line);
    std::string id, parent, dev, root, point, field;
    in >> id >> parent >> dev >> root >> point;
    while (in >> field && field != "-") {
    }
    std::string type, source, super;
    in >> type >> source >> super;
    // The memory controller of cgroup v1 where it is mounted, else the unified hierarchy's.
    const bool v1 = !v1_path.empty() && type == "cgroup" && ("," + super + ",").find(",memory,") != std::string::npos;
    const bool unified = v1_path.empty() && v2 && type == "cgroup2";
    if (!v1 && !unified) continue;
    std::string rel = v1 ? v1_path : v2_path;
    if (root != "/" && rel.rfind(root, 0) == 0) rel = rel.substr(root.size());
    if (rel == "/") rel.clear();
    return {point + rel, v1 ? 1 : 2};
  }
  return {};
}

bool write_text(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value after "<key> " in a "key value" listing (memory.oom_control, memory.events).
std::uint64_t listed_value(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  std::string k;
  std::uint64_t v = 0;
  while (in >> k >> v) {
    if (k == key) return v;
  }
  return 0;
}

std::mutex& mu() {
  static std::mutex m;
  return m;
}

// Groups whose removal failed, tried again.
std::vector<std::string>& leftovers() {
  static auto* v = new std::vector<std::string>;
  return *v;
}

// Where the groups go, or nothing; found once. Groups left by a run of the application that ended
// without removing them are removed then.
// Never destroyed: a child may still be starting on another thread as the program ends.
const Base& base() {
  static const Base* b = new Base([] {
    Base own = group_of("self");
    if (own.dir.empty()) return Base{};
    if (own.version == 2 && read_text(own.dir + "/cgroup.subtree_control").find("memory") == std::string::npos) {
      return Base{};
    }
    if (::access(own.dir.c_str(), W_OK) != 0) return Base{};
    if (DIR* d = ::opendir(own.dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.rfind(kPrefix, 0) != 0) continue;
        int pid = 0;
        const auto rest = name.substr(kPrefix.size());
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (ec != std::errc() || pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) {
          ::rmdir((own.dir + "/" + std::string(name)).c_str());
        }
      }
      ::closedir(d);
    }
    return own;
  }());
  return *b;
}

}  // namespace

std::unique_ptr<MemoryGroup> MemoryGroup::make(std::uint64_t bytes) {
  static std::atomic<std::uint64_t> seq{0};
#ifdef VALTRIX_TEST_SEAMS
  // For the tests of what holds where the system offers no group.
  if (std::getenv("VALTRIX_TEST_NO_MEMORY_GROUP") != nullptr) return nullptr;
#endif
  const Base& b = base();
  if (b.dir.empty()) return nullptr;
  {
    std::lock_guard lock(mu());
    std::erase_if(leftovers(), [](const std::string& d) { return ::rmdir(d.c_str()) == 0 || errno == ENOENT; });
  }
  std::string dir = fmt::format("{}/{}{}-{}", b.dir, kPrefix, ::getpid(), seq.fetch_add(1));
  if (::mkdir(dir.c_str(), 0755) != 0) return nullptr;
  std::unique_ptr<MemoryGroup> g(new MemoryGroup(dir, b.version));
  const std::string limit = std::to_string(bytes);
  if (b.version == 1) {
    if (!write_text(dir + "/memory.limit_in_bytes", limit)) return nullptr;
    // Swap counted too where the kernel accounts for it (it must be set after the plain bound).
    write_text(dir + "/memory.memsw.limit_in_bytes", limit);
  } else {
    if (!write_text(dir + "/memory.max", limit)) return nullptr;
    write_text(dir + "/memory.swap.max", "0");
  }
  return g;
}

MemoryGroup::~MemoryGroup() {
  if (::rmdir(dir_.c_str()) == 0 || errno == ENOENT) return;
  std::lock_guard lock(mu());
  leftovers().push_back(dir_);
}

bool MemoryGroup::add(pid_t pid) const { return write_text(dir_ + "/cgroup.procs", std::to_string(pid)); }

bool MemoryGroup::out_of_memory() const {
  if (version_ == 1) return listed_value(read_text(dir_ + "/memory.oom_control"), "oom_kill") > 0;
  return listed_value(read_text(dir_ + "/memory.events"), "oom_kill") > 0;
}

std::optional<std::uint64_t> memory_group_limit(pid_t pid) {
  const Base b = group_of(std::to_string(pid));
  if (b.dir.empty()) return std::nullopt;
  const std::string text = read_text(b.dir + (b.version == 1 ? "/memory.limit_in_bytes" : "/memory.max"));
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // An unbounded group reads as "max", or as the largest page-aligned signed value.
  if (ec != std::errc() || v >= (1ULL << 62)) return std::nullopt;
  return v;
}

}  // namespace vx::platform
