/*
 * Hands documents to a separate process and turns its answers, or its death, into a ChildText.
 * extract() starts or reuses the child, sends one request with the descriptor and waits for one
 * frame. The mutex covers the child's start and end but not the wait, so cancel() can kill a child
 * in the middle of a document. extract() itself uses the child unlocked while waiting and must run
 * on one thread at a time.
 */
#include "filra/text_child.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib.h>

#include "platform/paths.hpp"

namespace vx::filra {
namespace {

using Clock = platform::Deadline::clock;

// Each invalid byte becomes U+FFFD, three bytes long, so the result can be longer than the input.
// GLib allocates the repaired copy, hence g_free.
std::string valid_utf8(std::string s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

std::string default_text_child_program() {
  auto exe = platform::executable_path();
  std::string beside = exe ? (exe->parent_path() / "valtrix-text").string() : std::string("valtrix-text");
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_TEXT_CHILD_BUILD_PATH)
  if (::access(beside.c_str(), X_OK) != 0) return VX_TEXT_CHILD_BUILD_PATH;
#endif
  return beside;
}

TextChild::TextChild(TextChildOptions options) : options_(std::move(options)) {
  if (options_.program.empty()) options_.program = default_text_child_program();
}

void TextChild::drop_child() {
  if (child_) child_->kill();
  child_.reset();
}

// Only signals the child and leaves child_ in place, because extract() may be using it without the
// lock. The flag is never cleared.
void TextChild::cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  // Not reaped yet (only the reading thread reaps, under this lock): the number is still its own.
  if (child_) ::kill(child_->pid(), SIGKILL);
}

ChildText TextChild::extract(int fd, std::string_view kind, std::size_t max_text) {
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return {false, {}, "stopped"};
    // With a limit of 200, the 201st document gets a new child. running() catches one that died
    // between documents.
    if (child_ && (served_ >= options_.documents_per_child || !child_->running())) drop_child();
    if (!child_) {
      platform::ChildSpec spec;
      spec.program = options_.program;
      spec.limits.address_space = options_.address_space;
      spec.limits.cpu_seconds = options_.cpu_seconds;
      spec.environment = std::vector<std::string>{};
      auto started = platform::ChildProcess::start(spec);
      if (!started) return {false, {}, "text child: " + started.error()};
      child_.emplace(std::move(*started));
      served_ = 0;
    }
    ++served_;
  }
  // One deadline spans both the sending and the wait for the answer; starting the child is not
  // counted.
  const auto deadline = Clock::now() + options_.per_document;
  // Takes the lock itself, so it must not be called with mu_ held. A cancel outranks `why`, since
  // the failure is then probably its doing.
  auto failed = [&](std::string why) {
    std::lock_guard lock(mu_);
    drop_child();
    return ChildText{false, {}, cancelled_ ? std::string("stopped") : std::move(why)};
  };
  if (!child_->send(platform::frame('Q', fmt::format("{} {}", kind, max_text)), {fd}, deadline)) {
    return failed("the text child does not listen");
  }
  platform::FrameReader reader(max_text + 64);
  auto answer = reader.next_from(*child_, deadline);
  if (!answer) {
    using F = platform::FrameReader::Failure;
    switch (reader.failure()) {
      case F::Deadline: return failed(fmt::format("no answer within {} s", options_.per_document.count() / 1000));
      case F::TooLarge: return failed("answer too large");
      case F::Malformed: return failed("answer unreadable");
      default: break;
    }
    // What remains is mostly a child that ended by itself, so its exit tells the reason. Reaping
    // under the lock keeps cancel() from signalling a number already given up.
    std::lock_guard lock(mu_);
    auto exit = child_->finish(Clock::now() + std::chrono::seconds(2));
    child_.reset();
    // Asked first, or the SIGKILL from cancel() would be reported as "ended by signal 9".
    if (cancelled_) return {false, {}, "stopped"};
    if (exit && exit->out_of_memory) return {false, {}, "out of memory"};
    if (exit && exit->signaled) {
      return {false,
              {},
              exit->code == SIGXCPU ? std::string("out of processor time")
                                    : fmt::format("the text child ended by signal {}", exit->code)};
    }
    return {false, {}, exit ? fmt::format("the text child ended (status {})", exit->code) : "the text child ended"};
  }
  if (answer->tag == 'T') return {true, valid_utf8(std::move(answer->payload)), {}};
  // The child refused this document but still answers in turn, so it is normally kept for the next
  // one.
  if (answer->tag == 'F') {
    // A document too large for the child may have left it holding what it could not free.
    if (answer->payload.starts_with("too large")) {
      std::lock_guard lock(mu_);
      drop_child();
    }
    return {false, {}, std::move(answer->payload)};
  }
  return failed("answer unreadable");
}

}  // namespace vx::filra
