#pragma once
// Least privilege for a helper child (platform/child_process.hpp): the parent hands it only what
// its job needs, and the child, once it has opened what it needs for itself, gives up the rest.
//
// Parent side (ChildSpec):
//   - `pass_fds`: the descriptors the child needs (a connected socket, an opened file) become its
//     3, 4, ... in order; nothing else of the parent's reaches it but the channel and stderr. A
//     child started ahead of its work gets them later with ChildProcess::send(data, fds, ...).
//   - `environment`: the names of the variables it keeps; every other one is left out.
//
// Child side, after its libraries are loaded and what it opens for itself is open (locale data,
// CA files, the engine's own set-up), and before it touches a stranger's bytes:
//
//   platform::SandboxPolicy policy;
//   policy.read_files = {source_fd};              // may be opened again (/dev/fd/N), read only
//   policy.read_trees = {"/usr/share/poppler"};   // may be read beneath
//   auto applied = platform::enter_sandbox(policy);
//   ...                                           // once every file it needs is open:
//   platform::forbid_file_opens();
//
// enter_sandbox must be called while the process runs one thread only (before a library starts
// its own): the kernel's Landlock holds for the calling thread and the threads it starts from
// then on, never for threads already running, so it refuses when other threads run. The rest
// holds for every thread of the process.
//
// From enter_sandbox on, the process (every thread) has:
//   - no new privileges (PR_SET_NO_NEW_PRIVS): no set-uid program, no file capability;
//   - no new process and no other program (no fork, no exec; threads are fine);
//   - no new socket, no network (sockets, listening, connecting, accepting refused);
//   - no way into another process's memory or descriptors (ptrace and its kin), no io_uring
//     (whose operations would pass the filter below);
//   - no change to any file or folder by name (create, remove, rename, link, truncate, change of
//     mode, owner or times) outside `write_trees`;
//   - no file opened but the ones the policy names, where the kernel has Landlock; with
//     `file_opens` false, no file opened at all, whatever the kernel (seccomp).
// A refused call answers EACCES or EPERM, so a library that tries one gets an error and goes on;
// only a system call of another architecture (32-bit entry points) ends the process. The
// descriptors the process already holds keep working: the channel, stderr, what was handed over.
// Nothing of it can be undone; a second call narrows further (filters and rulesets stack).

#include <string>
#include <vector>

#include "base/expected.hpp"

namespace vx::platform {

struct SandboxPolicy {
  std::vector<int> read_files;           // opened files the child may open again, to read
  std::vector<int> write_files;          // opened files the child may open again, to write (and truncate)
  std::vector<std::string> read_trees;   // folders the child may still read beneath
  std::vector<std::string> write_trees;  // folders the child may still create, write and remove files in
  bool file_opens = true;                // false: no file can be opened any more (seccomp)
};

// What the kernel let the call put in place.
struct SandboxApplied {
  int landlock_abi = 0;  // 0: no Landlock here, so the lists above are not enforced; opens are
                         // then refused only with `file_opens` false
};

// Applies `policy` to the calling process. The operating system's text when a step fails (the
// process may then hold part of it: a caller that must not go on without it ends).
Expected<SandboxApplied, std::string> enter_sandbox(const SandboxPolicy& policy);

// For a child started ahead of its work, while it waits for it: what files its work will open is
// not known yet, so file opens stay (enter_sandbox narrows them once it is), but everything else
// above holds from now on: no new privileges, no new process, socket or program, nothing of
// another process, no io_uring, and, unless `change_files`, no change to a file or folder by name.
// Callable with any number of threads running.
Expected<void, std::string> enter_waiting_sandbox(bool change_files);

// After enter_sandbox: no file can be opened any more, on any thread (however many run by then).
Expected<void, std::string> forbid_file_opens();

// The environment a child gets: the variables of this process named in `keep` (and those that
// set up the sanitizers of an instrumented build), as "NAME=value".
std::vector<std::string> child_environment(const std::vector<std::string>& keep);

}  // namespace vx::platform
