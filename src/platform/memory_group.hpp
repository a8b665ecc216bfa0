#pragma once
// A memory control group of one child's own: what its processes hold in memory (resident and
// swapped out) is bounded, and the kernel kills them when they need more, whatever they reserve
// of address space. Made beneath this process's own group, where the system lets this process
// write there: the memory controller of cgroup v1, or of cgroup v2 where it is delegated.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vx::platform {

class MemoryGroup {
 public:
  // A new group bounded to `bytes`; nothing where none can be made here.
  static std::unique_ptr<MemoryGroup> make(std::uint64_t bytes);

  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;
  // Removes the group: call once its processes have ended and been reaped (a removal that fails
  // is tried again by a later make()).
  ~MemoryGroup();

  // Moves `pid` into the group. False when the system refuses.
  bool add(pid_t pid) const;
  // Whether the kernel killed a process of the group for want of memory.
  bool out_of_memory() const;

 private:
  MemoryGroup(std::string dir, int version) : dir_(std::move(dir)), version_(version) {}
  std::string dir_;
  int version_;
};

// The bound of the memory group `pid` is in, as the system reads it; nothing where it has none
// it can tell (no memory controller, or no bound).
std::optional<std::uint64_t> memory_group_limit(pid_t pid);

}  // namespace vx::platform
