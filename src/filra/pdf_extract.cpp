#include "filra/pdf_extract.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "filra/protect.hpp"
#include "platform/child_sandbox.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_util.hpp"
#include "platform/path_mistakes.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

// A child that stops reading must not end this process, whatever the process does with SIGPIPE:
// the signal is held back for this thread during the write, and one the write raised is taken
// back before it is let through.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t k = ::write(fd, data, size);
  const int e = errno;
  if (k < 0 && e == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return k;
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct ChildOutcome {
  bool ok = false;
  std::string text;
  std::string why;  // for the log when not ok
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether the child has ended, without reaping it: while it is unreaped its number, and with it
// the number of its process group, cannot be given to anyone else.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the child has ended (left unreaped) or `deadline` passes: false then. `pidfd` wakes
// the wait when the child ends, where the kernel offers one; else short naps.
bool wait_ended(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (has_ended(pid)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int nap = static_cast<int>(std::min<long long>(left.count(), pidfd >= 0 ? 1000 : 10));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, nap);
    } else {
      ::poll(nullptr, 0, nap);
    }
  }
}

// Runs the extractor on `bytes`: input written, output and diagnostics read, all under one
// deadline; the child is killed and reaped when it passes. The child leads a process group of its
// own: once it has ended (or at the deadline) the whole group is killed, so a process it started
// neither holds the reply back by keeping its output open nor outlives the extraction.
ChildOutcome run_extractor(const PdfExtractor& ex, const std::string& bytes) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {false, {}, std::strerror(errno)};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return {false, {}, std::strerror(errno)};
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return {false, {}, std::strerror(errno)};
  }
  // The extractor may stop once it has written what the cut keeps.
  const std::string keep = std::to_string(kMaxPdfTextBytes + 4);
  const char* argv[] = {ex.program.c_str(), "--max-bytes", keep.c_str(), nullptr};
  // Nothing of this process's environment (it restricts itself further once started: see
  // valtrix-pdf-text), and none of its descriptors but the three pipes.
  std::vector<std::string> env = platform::child_environment({});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. It ends with this process, however this process
    // ends (the thread that started it waits for it meanwhile).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (::syscall(SYS_close_range, 3U, ~0U, 0) != 0) {
      for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    }
    rlimit as{ex.address_space, ex.address_space};
    ::setrlimit(RLIMIT_AS, &as);
    rlimit cpu{ex.cpu_seconds, ex.cpu_seconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Fd w{in[1]}, r{out[0]}, e{err[0]};
  if (pid < 0) return {false, {}, std::strerror(errno)};
  ::setpgid(pid, pid);  // also here, so that it holds before this side relies on it
  Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  set_nonblocking(w.fd);
  set_nonblocking(r.fd);
  set_nonblocking(e.fd);

  ChildOutcome res;
  std::string diag;
  std::size_t written = 0;
  if (bytes.empty()) w.reset();
  const auto deadline = std::chrono::steady_clock::now() + ex.timeout;
  bool timed_out = false;
  char buf[1 << 16];
  while (r.fd >= 0 || e.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    int iw = -1, ir = -1, ie = -1;
    if (w.fd >= 0) iw = n, fds[n++] = {w.fd, POLLOUT, 0};
    if (r.fd >= 0) ir = n, fds[n++] = {r.fd, POLLIN, 0};
    if (e.fd >= 0) ie = n, fds[n++] = {e.fd, POLLIN, 0};
    if (pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};
    int p = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), pidfd.fd >= 0 ? 1000 : 50)));
    if (p < 0 && errno != EINTR) break;
    // Ended: what it wrote is all in the pipes; a process of its own may hold them open for ever.
    const bool ended = has_ended(pid);
    if (p <= 0 && !ended) continue;
    if (iw >= 0 && fds[iw].revents) {
      ssize_t k =
          write_without_sigpipe(w.fd, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, 1 << 16));
      if (k > 0) written += static_cast<std::size_t>(k);
      if (k < 0 && errno != EAGAIN) w.reset();  // the child stopped reading
      if (written == bytes.size()) w.reset();
    }
    auto drain = [&](Fd& fd, std::string& into, std::size_t keep) {
      for (;;) {
        ssize_t k = ::read(fd.fd, buf, sizeof buf);
        if (k > 0) {
          if (into.size() < keep)
            into.append(buf, std::min<std::size_t>(static_cast<std::size_t>(k), keep - into.size()));
          continue;
        }
        if (k == 0 || errno != EAGAIN) fd.reset();
        return;
      }
    };
    // Only the part that can survive the cut is kept; the rest is read and dropped.
    if (ir >= 0 && (fds[ir].revents || ended)) drain(r, res.text, kMaxPdfTextBytes + 4);
    if (ie >= 0 && (fds[ie].revents || ended)) drain(e, diag, 4096);
    if (ended) break;
  }
  w.reset();
  // The deadline holds whatever the pipes did: a child that closed its outputs and stays is
  // waited for until then, and killed there with everything of its group.
  if (!timed_out && !wait_ended(pid, pidfd.fd, deadline)) timed_out = true;
  ::kill(-pid, SIGKILL);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!diag.empty()) spdlog::debug("extracteur PDF : {}", vx::trimmed(diag));
  if (timed_out) return {false, {}, fmt::format("no answer within {} ms", ex.timeout.count())};
  if (WIFSIGNALED(status)) return {false, {}, fmt::format("ended by signal {}", WTERMSIG(status))};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {false, {}, fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
  }
  res.ok = true;
  return res;
}

// The child's bytes as text for the reply, which must be UTF-8 whatever the child wrote: each byte
// that does not belong to a valid sequence becomes U+FFFD. A NUL is a character like any other.
std::string valid_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    const gchar* bad = nullptr;
    if (g_utf8_validate(p, end - p, &bad)) {
      out.append(p, end);
      break;
    }
    out.append(p, bad);
    if (*bad == '\0') {
      out.push_back('\0');
    } else {
      out += "\xEF\xBF\xBD";
    }
    p = bad + 1;
  }
  return out;
}

// A mistake in the path the user gave, in their words; any other failure stays the system's text.
std::unexpected<FilraError> path_failure(std::optional<platform::PathMistake> mistake, std::string otherwise) {
  if (!mistake) return fail(Kind::Internal, std::move(otherwise));
  return fail(mistake->not_found ? Kind::PathNotFound : Kind::InvalidInput, std::move(mistake->message));
}

std::unexpected<FilraError> not_a_file(std::string_view path) {
  return path_failure(
      platform::path_mistake(path, platform::ChosenPathError{platform::Refusal::NotAFile, {}}, platform::PathUse::Read),
      "not a regular file");
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  // Step back over continuation bytes to the start of the sequence that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

PdfExtractor default_pdf_extractor() {
  PdfExtractor ex;
  if (auto exe = platform::executable_path()) ex.program = (exe->parent_path() / "valtrix-pdf-text").string();
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_PDF_TEXT_BUILD_PATH)
  // Test builds: a program run from another folder (a window walkthrough) takes the build's own.
  if (ex.program.empty() || ::access(ex.program.c_str(), X_OK) != 0) ex.program = VX_PDF_TEXT_BUILD_PATH;
#endif
  return ex;
}

Result<std::string> extract_pdf_text(std::string_view path_arg, const PdfExtractor& extractor) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, platform::no_path_given().message);
  // The system would read the file named by the text before the NUL: refused, never cut.
  if (path_arg.find('\0') != std::string_view::npos) return fail(Kind::InvalidInput, "path contains NUL");
  const std::string path(path_arg);
  VX_CHECK(check_listed_names(path));
  // O_NONBLOCK: opening a FIFO never waits for a writer.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    const int err = errno;
    return path_failure(
        platform::path_mistake(path, std::error_code(err, std::generic_category()), platform::PathUse::Read),
        std::string("metadata failed: ") + std::strerror(err));
  }
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return fail(Kind::Internal, std::string("metadata failed: ") + std::strerror(errno));
  auto too_large = [](std::uint64_t n) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", n, kMaxPdfBytes));
  };
  if (!S_ISREG(st.st_mode)) return not_a_file(path);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) return too_large(static_cast<std::uint64_t>(st.st_size));
  // At most one byte past the limit: a file that grew since is refused, never read to its end.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxPdfBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxPdfBytes + 1));
    }
    ssize_t k = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return fail(Kind::Internal, std::string("read failed: ") + std::strerror(errno));
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  if (got > kMaxPdfBytes) return too_large(std::max<std::uint64_t>(got, static_cast<std::uint64_t>(st.st_size)));
  bytes.resize(got);
  f.reset();

  auto outcome = run_extractor(extractor, bytes);
  std::string().swap(bytes);
  if (!outcome.ok) {
    spdlog::warn("extraction du texte de {} : échec de l'extracteur ({}), texte vide", path, outcome.why);
    return std::string();
  }
  std::string text = valid_utf8(outcome.text);
  // The extractor ends each page with a form feed, which an interface draws as a box: a page
  // break reads as a line break.
  std::replace(text.begin(), text.end(), '\f', '\n');
  return std::string(vx::trim_white_space(cut_utf8(text, kMaxPdfTextBytes)));
}

Result<std::string> read_pdf_bytes(std::string_view path_arg, const StorageState& storage) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, platform::no_path_given().message);
  if (path_arg.find('\0') != std::string_view::npos) return fail(Kind::InvalidInput, "path contains NUL");
  const std::string path(path_arg);
  VX_CHECK(check_listed_names(path));
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) {
    const int err = errno;
    // A refused permission keeps the module's own kind for it.
    auto mistake =
        err == EACCES || err == EPERM
            ? std::nullopt
            : platform::path_mistake(path, std::error_code(err, std::generic_category()), platform::PathUse::Read);
    if (mistake) return path_failure(std::move(mistake), {});
    return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
  }
  if (auto allowed = platform::check_open_file(f.fd, storage); !allowed) {
    if (allowed.error().refusal == platform::Refusal::NotAFile) return not_a_file(path);
    return fail(Kind::PathNotAllowed, "path not allowed: " + path);
  }
  struct stat st{};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return not_a_file(path);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", st.st_size, kMaxPdfBytes));
  }
  std::string bytes;
  if (auto ec = platform::read_to_end(f.fd, bytes); ec) return fail(Kind::IoError, ec.message());
  if (bytes.size() > kMaxPdfBytes) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", bytes.size(), kMaxPdfBytes));
  }
  // A PDF's header may follow some bytes of something else, within its first kilobyte.
  if (bytes.substr(0, 1024).find("%PDF-") == std::string::npos) return fail(Kind::InvalidInput, "not a PDF: " + path);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(b64);
  g_free(b64);
  return out;
}

}  // namespace vx::filra
