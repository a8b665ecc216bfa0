#pragma once
// Mounts made for one test in a mount namespace of the calling thread's own: nothing of them is
// seen by the rest of the machine, and they go with the namespace when the object does (the
// thread is then put back in the namespace it came from, in the folder it was in). Only the
// calling thread sees them, so the code under test must run on it. Where the system gives no
// namespace, the mounts are made where the process stands and undone after; where it refuses
// mounting too, each call answers false and why() says what the system said, for the test's
// skip message.
//
//   PrivateMounts m;
//   if (!m.bind(data, root / "vue")) GTEST_SKIP() << "bind mounts are refused here: " << m.why();

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::test {

class PrivateMounts {
 public:
  PrivateMounts() {
    home_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (home_ >= 0 && ::unshare(CLONE_NEWNS) == 0) {
      // Mounts made here must not travel back to the namespace it was copied from.
      own_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      if (!own_) leave();
    }
    if (!own_) why_ = std::string("no mount namespace of its own (") + std::strerror(errno) + ")";
  }
  ~PrivateMounts() {
    if (own_) {
      leave();
    } else {
      for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    if (home_ >= 0) ::close(home_);
    if (cwd_ >= 0) ::close(cwd_);
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // `from` shown again at `to` (made when missing).
  bool bind(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    return made(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), to);
  }
  // A small file system of its own at `at` (made when missing).
  bool tmpfs(const std::filesystem::path& at, const std::string& size = "1m") {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + size;
    return made(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()), at);
  }
  // Whether the mounts live in a namespace of their own.
  bool isolated() const { return own_; }
  const std::string& why() const { return why_; }

 private:
  bool made(int rc, const std::filesystem::path& at) {
    if (rc != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    mounted_.push_back(at);
    return true;
  }
  // Back to the namespace the thread came from, and to its folder there.
  void leave() {
    if (::setns(home_, CLONE_NEWNS) == 0 && cwd_ >= 0) static_cast<void>(::fchdir(cwd_));
  }

  int home_ = -1;
  int cwd_ = -1;
  bool own_ = false;
  std::vector<std::filesystem::path> mounted_;
  std::string why_;
};

}  // namespace vx::test
