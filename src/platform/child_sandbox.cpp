/*
 * Shuts the calling process in with two kernel mechanisms that cannot be undone: a Landlock
 * ruleset that denies file access beyond what the policy grants, and a seccomp filter that refuses
 * system calls by number. enter_sandbox applies both, Landlock first because building its rules
 * opens files. enter_waiting_sandbox installs the filter alone and leaves file opens working;
 * forbid_file_opens can take those away later. Filters add up and the strictest answer wins, so a
 * later call can only narrow what is left. When a step fails, its text is returned and the limits
 * already set stay in force.
 */
#include "platform/child_sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/try.hpp"

extern char** environ;

namespace vx::platform {

namespace {

// `err` is a copy the caller takes of errno, so nothing done while formatting can change the
// number reported.
std::string os_text(std::string_view what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

// ---- Landlock -----------------------------------------------------------------------------------
// The kernel's interface, declared here: the system's header may predate the rights used below.

struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // ABI 4
  std::uint64_t scoped;              // ABI 6
};

// Packed to match the kernel's layout: 12 bytes, where natural alignment would pad it to 16.
struct __attribute__((packed)) LandlockPathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

// With this flag, a null attribute and size 0, landlock_create_ruleset returns the ABI version
// instead of a ruleset descriptor.
constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kFsRemoveDir = 1ULL << 4;
constexpr std::uint64_t kFsRemoveFile = 1ULL << 5;
constexpr std::uint64_t kFsMakeChar = 1ULL << 6;
constexpr std::uint64_t kFsMakeDir = 1ULL << 7;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsMakeSock = 1ULL << 9;
constexpr std::uint64_t kFsMakeFifo = 1ULL << 10;
constexpr std::uint64_t kFsMakeBlock = 1ULL << 11;
constexpr std::uint64_t kFsMakeSym = 1ULL << 12;
constexpr std::uint64_t kFsRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// 0 stands for a kernel without Landlock or with it switched off, where the call fails; real
// versions start at 1.
int landlock_abi() {
  const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return v < 0 ? 0 : static_cast<int>(v);
}

// Naming a right the running kernel does not know makes creating the ruleset fail, so the later
// bits are added by version. ABI 1 gives bits 0 to 12 (0x1fff), ABI 3 and 4 bits 0 to 14 (0x7fff),
// ABI 5 and up bits 0 to 15 (0xffff).
std::uint64_t fs_rights(int abi) {
  std::uint64_t r = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir | kFsRemoveFile | kFsMakeChar |
                    kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
  if (abi >= 2) r |= kFsRefer;
  if (abi >= 3) r |= kFsTruncate;
  if (abi >= 5) r |= kFsIoctlDev;
  return r;
}

// Owns a descriptor and closes it on every return path; -1 owns nothing. Not copyable, since two
// owners would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// `access` must be a non-empty subset of the rights the ruleset handles, and for a descriptor of a
// plain file it may hold file rights only; the kernel refuses the rule otherwise.
Expected<void, std::string> add_rule(int ruleset, int parent_fd, std::uint64_t access) {
  LandlockPathBeneathAttr rule{access, parent_fd};
  if (::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) != 0) {
    return std::unexpected(os_text("landlock_add_rule", errno));
  }
  return {};
}

Expected<void, std::string> add_tree(int ruleset, const std::string& dir, std::uint64_t access) {
  // O_PATH is enough to name the folder in a rule and needs no read permission on it. The rule
  // outlives the descriptor, which is closed on return.
  Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) {
    // A folder that is not there grants nothing.
    if (errno == ENOENT) return {};
    return std::unexpected(os_text(dir, errno));
  }
  return add_rule(ruleset, d.fd, access);
}

// Every file-system right, network right and scope this kernel knows is handled; only what the
// policy names is allowed back.
Expected<void, std::string> restrict_with_landlock(const SandboxPolicy& p, int abi) {
  const std::uint64_t fs = fs_rights(abi);
  // No network rule is ever added below, so from ABI 4 on TCP bind and connect are denied
  // outright. The scopes, from ABI 6 on, cut off abstract Unix sockets and signals to processes
  // outside the sandbox.
  LandlockRulesetAttr attr{fs, abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                           abi >= 6 ? kScopeAbstractUnix | kScopeSignal : 0};
  // Passes just the fields this ABI has: 8 bytes up to ABI 3, 16 for ABI 4 and 5, 24 from ABI 6.
  const std::size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
  Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (ruleset.fd < 0) return std::unexpected(os_text("landlock_create_ruleset", errno));
  const std::uint64_t read_file = kFsReadFile;
  // Masked with `fs` because a rule may not grant an unhandled right: on ABI 1, truncate and refer
  // drop out. Execute, device nodes, sockets, fifos and symbolic links stay denied even in a
  // writable tree.
  const std::uint64_t write_tree = fs & (kFsReadFile | kFsReadDir | kFsWriteFile | kFsRemoveFile | kFsMakeReg |
                                         kFsTruncate | kFsRefer | kFsMakeDir | kFsRemoveDir);
  for (int fd : p.read_files) {
    if (auto r = add_rule(ruleset.fd, fd, read_file); !r) return r;
  }
  for (int fd : p.write_files) {
    // File rights only, as these descriptors may be plain files; the mask drops truncate below ABI
    // 3.
    if (auto r = add_rule(ruleset.fd, fd, fs & (kFsWriteFile | kFsTruncate)); !r) return r;
  }
  for (const auto& dir : p.read_trees) {
    if (auto r = add_tree(ruleset.fd, dir, kFsReadFile | kFsReadDir); !r) return r;
  }
  for (const auto& dir : p.write_trees) {
    if (auto r = add_tree(ruleset.fd, dir, write_tree); !r) return r;
  }
  // Needs no_new_privs (or CAP_SYS_ADMIN), which enter_sandbox sets first. The restriction stays
  // after the ruleset's descriptor is closed.
  if (::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) != 0) {
    return std::unexpected(os_text("landlock_restrict_self", errno));
  }
  return {};
}

// ---- seccomp ------------------------------------------------------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
// x32 calls report the same architecture value as 64-bit ones and differ only by this bit in the
// number, so the architecture test alone would let them through under numbers the lists do not
// match.
constexpr std::uint32_t kX32Bit = 0x40000000U;
#endif

// A call the filter answers without running it: the child sees it fail with `err` in errno and
// goes on.
struct Refusal {
  long nr;
  int err;
};

// The calls refused, by what they would give the child. Numbers the system's headers may not name
// yet are the x86-64 ones.
constexpr long kFchmodat2 = 452;
// New sockets, and what a socket would do.
constexpr long kNetwork[] = {SYS_socket, SYS_socketpair, SYS_bind, SYS_listen, SYS_accept, SYS_accept4, SYS_connect};
// New processes and programs, and libraries loaded by name.
constexpr long kProcesses[] = {SYS_fork, SYS_vfork, SYS_execve, SYS_execveat, SYS_uselib};
// Other processes' memory and descriptors, and the kernel's own programs.
constexpr long kOthers[] = {
    SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_pidfd_getfd, SYS_kcmp, SYS_perf_event_open,
    SYS_bpf,    SYS_userfaultfd};
// io_uring, whose operations (opening a file, making a socket) would pass this filter.
constexpr long kRings[] = {SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register};
// Namespaces and mounts, and the kernel's key rings.
constexpr long kSystem[] = {SYS_unshare,    SYS_setns,    SYS_mount,         SYS_umount2,
                            SYS_pivot_root, SYS_chroot,   SYS_fsopen,        SYS_fsmount,
                            SYS_fspick,     SYS_fsconfig, SYS_mount_setattr, SYS_open_tree,
                            SYS_move_mount, SYS_add_key,  SYS_request_key,   SYS_keyctl};
// Changes to files and folders by name.
constexpr long kChanges[] = {SYS_mknod,    SYS_mknodat,   SYS_mkdir,       SYS_mkdirat,      SYS_rmdir,
                             SYS_unlink,   SYS_unlinkat,  SYS_rename,      SYS_renameat,     SYS_renameat2,
                             SYS_link,     SYS_linkat,    SYS_symlink,     SYS_symlinkat,    SYS_truncate,
                             SYS_chmod,    SYS_fchmodat,  kFchmodat2,      SYS_chown,        SYS_lchown,
                             SYS_fchownat, SYS_utime,     SYS_utimes,      SYS_utimensat,    SYS_futimesat,
                             SYS_setxattr, SYS_lsetxattr, SYS_removexattr, SYS_lremovexattr, SYS_creat};
// Opening a file.
constexpr long kOpens[] = {SYS_open, SYS_openat, SYS_openat2, SYS_open_by_handle_at, SYS_creat};

// A number may be added twice, as SYS_creat is when both kChanges and kOpens are refused: the
// filter answers at the first match, and both give EACCES.
void refuse(std::vector<Refusal>& out, std::span<const long> calls, int err) {
  for (long nr : calls) out.push_back({nr, err});
}

// Builds the program as a straight run of tests, 13 fixed instructions, two per refusal and a
// final allow: the five calls of kOpens make 13 + 10 + 1 = 24. Jump counts are instructions to
// skip, relative to the next one, so adding or removing an instruction inside a jumped-over block
// means changing its count.
Expected<void, std::string> install_filter(const std::vector<Refusal>& refused) {
#if defined(__x86_64__)
  std::vector<sock_filter> prog;
  auto stmt = [&](std::uint16_t code, std::uint32_t k) { prog.push_back(BPF_STMT(code, k)); };
  auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    prog.push_back(BPF_JUMP(code, k, jt, jf));
  };
  // Another architecture's entry points (the 32-bit ones) would read the numbers below otherwise:
  // the process ends.
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  jump(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  // Threads only: clone3 is answered "not here", so the C library falls back to clone, whose
  // flags can be read; without CLONE_THREAD it would start a process.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
  // Any other call skips the four instructions of the clone block. Loading the flags overwrites
  // the call number, which the tests below need, so both paths inside the block must return.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
  jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  for (const auto& r : refused) {
    // A match falls through to the return; anything else skips it and meets the next test with the
    // call number still loaded. EACCES (13) gives the return value 0x0005000d.
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.nr), 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(r.err) & SECCOMP_RET_DATA));
  }
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  // On every thread of the process, not only this one.
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) != 0) {
    return std::unexpected(os_text("seccomp", errno));
  }
  return {};
#else
  (void)refused;
  return std::unexpected(std::string("seccomp: architecture not supported"));
#endif
}

// Landlock holds for the calling thread and the threads it starts from then on only.
Expected<void, std::string> only_thread() {
  Fd dir(::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected(os_text("/proc/self/task", errno));
  DIR* d = ::fdopendir(dir.fd);
  if (d == nullptr) return std::unexpected(os_text("/proc/self/task", errno));
  dir.fd = -1;  // the listing owns it now
  int threads = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++threads;
  }
  ::closedir(d);
  if (threads != 1) return std::unexpected(fmt::format("sandbox: {} threads already run", threads));
  return {};
}

// Everything a helper child never does, and changes by name unless it may.
std::vector<Refusal> always_refused(bool change_files) {
  std::vector<Refusal> refused;
  refuse(refused, kNetwork, EACCES);
  refuse(refused, kProcesses, EPERM);
  refuse(refused, kOthers, EPERM);
  refuse(refused, kRings, EPERM);
  refuse(refused, kSystem, EPERM);
  if (!change_files) refuse(refused, kChanges, EACCES);
  return refused;
}

}  // namespace

// Call it while the process has a single thread, or it fails where Landlock is present. On a
// kernel without Landlock it goes on with the filter alone, and `landlock_abi` 0 in the result
// tells the caller so.
Expected<SandboxApplied, std::string> enter_sandbox(const SandboxPolicy& policy) {
  SandboxApplied applied;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(os_text("no_new_privs", errno));
  applied.landlock_abi = landlock_abi();
  if (applied.landlock_abi > 0) {
    VX_CHECK(only_thread());
    VX_CHECK(restrict_with_landlock(policy, applied.landlock_abi));
  }
  // Only writable trees permit changes by name. A policy with just `write_files` can write through
  // those files, yet rename or unlink fails with EACCES.
  std::vector<Refusal> refused = always_refused(!policy.write_trees.empty());
  // Without `file_opens`, opening fails even inside the policy's trees; descriptors already open
  // keep working. This is why the filter comes after restrict_with_landlock, which opens each tree
  // itself.
  if (!policy.file_opens) refuse(refused, kOpens, EACCES);
  VX_CHECK(install_filter(refused));
  return applied;
}

// `change_files` is final: passing false refuses changes by name for the rest of the process's
// life, whatever a later policy says.
Expected<void, std::string> enter_waiting_sandbox(bool change_files) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(os_text("no_new_privs", errno));
  return install_filter(always_refused(change_files));
}

// Adds a second filter on top of any earlier one, which is possible because no list refuses
// SYS_seccomp. It does not set no_new_privs itself: one of the two functions above must have run
// before, unless the process has CAP_SYS_ADMIN.
Expected<void, std::string> forbid_file_opens() {
  std::vector<Refusal> refused;
  refuse(refused, kOpens, EACCES);
  return install_filter(refused);
}

// Returns copies of whole "NAME=value" entries, in the order of the environment. Names must match
// exactly: keeping "PATH" does not keep "PATH_X=1". The sanitizer options are kept even when
// `keep` is empty.
std::vector<std::string> child_environment(const std::vector<std::string>& keep) {
  static constexpr std::string_view kSanitizers[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The first '=' ends the name, so "A=b=c" is the variable A; an entry without one has no name
    // to compare and is dropped.
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    bool kept = false;
    for (const auto& k : keep) kept = kept || name == k;
    for (auto s : kSanitizers) kept = kept || name == s;
    if (kept) out.emplace_back(entry);
  }
  return out;
}

}  // namespace vx::platform
