// The parent's side of the mail child: the request written, the child waited for without a
// thread, its answer read back.

#include "postel/child/mail_child.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/mask.hpp"
#include "platform/child_process.hpp"
#include "platform/child_watch.hpp"
#include "platform/paths.hpp"
#include "postel/child/protocol.hpp"
#include "postel/errors.hpp"
#include "postel/net/screen.hpp"

namespace vx::postel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kNetworkTimeout = 60s;

std::mutex g_program_mu;
std::optional<std::string> g_program;

// Beside the running executable, where the install puts it; in a build that keeps its test seams,
// a program that runs the commands from elsewhere (the window walkthroughs) finds the one the
// build made.
std::string program() {
  {
    std::lock_guard lock(g_program_mu);
    if (g_program) return *g_program;
  }
  auto exe = platform::executable_path();
  std::string beside = exe ? (exe->parent_path() / "valtrix-mail").string() : std::string("valtrix-mail");
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_MAIL_BUILD_PATH)
  if (::access(beside.c_str(), X_OK) != 0) return VX_MAIL_BUILD_PATH;
#endif
  return beside;
}

// The time limit of each network step. Test builds let the tests shorten it.
std::chrono::milliseconds network_limit() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_MAIL_TIMEOUT_MS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kNetworkTimeout;
}

// The text of the client the child ran when the child itself failed: the closest one a client
// would have given for what happened.
PostelError child_failure(const MailRequest& r, const platform::ChildAnswer& a) {
  const bool imap = r.op != MailOp::Send;
  const PostelError::Kind kind = imap ? PostelError::Kind::Imap : PostelError::Kind::Smtp;
  using Failure = platform::FrameReader::Failure;
  // Out of processor time (SIGXCPU, then SIGKILL at the hard limit) is a time limit too.
  const bool out_of_time = a.exit && a.exit->signaled && (a.exit->code == SIGXCPU || a.exit->code == SIGKILL);
  if (a.failure == Failure::Deadline || out_of_time) return {kind, "Connection Lost: operation timed out"};
  if (a.failure == Failure::TooLarge) return {kind, "out of memory"};
  return {kind, imap ? "Unable to parse status response" : "Connection Lost"};
}

std::string describe(const platform::ChildAnswer& a) {
  using Failure = platform::FrameReader::Failure;
  if (a.exit)
    return a.exit->signaled ? fmt::format("ended by signal {}", a.exit->code)
                            : fmt::format("exit status {}", a.exit->code);
  switch (a.failure) {
    case Failure::Deadline: return "no answer in time";
    case Failure::Malformed: return "answer unreadable";
    case Failure::TooLarge: return "answer too large";
    default: return "no answer";
  }
}

}  // namespace

void set_mail_child_program(std::string path) {
  std::lock_guard lock(g_program_mu);
  g_program = std::move(path);
}

Task<Result<Json>> in_mail_child(MailRequest request, std::unique_ptr<SecretString> password) {
  const auto step = network_limit();
  // Connecting, greeting, login, select, the command and logout each have a step of their own;
  // five steps bound the whole, whatever the server does.
  const auto deadline = platform::Deadline::clock::now() + 5 * step;
  auto child = platform::ChildProcess::start({program(), {}, {1ULL << 30, 30}});
  if (!child) co_return std::unexpected(PostelError::internal("valtrix-mail : " + child.error()));
  {
    std::string input = mail_input(request, step, password->view());
    std::string framed = platform::frame('R', input);
    wipe_string(input);
    // A child that fails this early answers its failure below.
    child->send(framed, deadline);
    wipe_string(framed);
  }
  auto slot = std::make_shared<WaitSlot<platform::ChildAnswer>>();
  // A body is at most one literal, in UTF-8 and escaped as JSON.
  platform::await_first_frame(std::move(*child), 3 * kMaxImapLiteral, deadline,
                              [slot](platform::ChildAnswer a) { slot->offer(std::move(a)); });
  std::optional<platform::ChildAnswer> answer = co_await slot->wait(5 * step + 30s);
  if (!answer) {
    answer.emplace();
    answer->failure = platform::FrameReader::Failure::Deadline;
  }
  auto failed = [&](std::string_view why) -> Result<Json> {
    spdlog::warn("échange de courrier dans valtrix-mail : {}", why);
    return std::unexpected(child_failure(request, *answer));
  };
  if (!answer->frame || answer->frame->tag != 'A') co_return failed(describe(*answer));
  auto parsed = parse_json(answer->frame->payload);
  std::string().swap(answer->frame->payload);
  if (!parsed || !parsed->is_object() || parsed->size() != 1) co_return failed("answer unreadable");
  if (auto ok = parsed->find("ok"); ok != parsed->end()) co_return std::move(*ok);
  auto err = parsed->find("err");
  if (err == parsed->end() || !err->is_object()) co_return failed("answer unreadable");
  auto kind = err->find("kind");
  auto message = err->find("message");
  if (kind == err->end() || message == err->end() || !kind->is_string() || !message->is_string()) {
    co_return failed("answer unreadable");
  }
  PostelError e;
  if (*kind == "Imap") e.kind = PostelError::Kind::Imap;
  else if (*kind == "Smtp") e.kind = PostelError::Kind::Smtp;
  else co_return failed("answer unreadable");
  // A server may repeat the password in its refusal: it never reaches the interface.
  e.message = mask_secret(message->get<std::string>(), password->view(), kPasswordMask);
  co_return std::unexpected(std::move(e));
}

}  // namespace vx::postel
