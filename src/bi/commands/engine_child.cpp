#include "bi/commands/engine_child.hpp"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_syntax.hpp"
#include "base/try.hpp"
#include "bi/engine_protocol.hpp"
#include "bi/limits.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace vx::bi {

namespace {

using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using platform::FrameReader;

// The session's 2 GB, and room for what the engine keeps outside its own accounting (its code,
// thread stacks, the allocator's reserve).
constexpr std::uint64_t kSessionAddressSpace = 2560ULL << 20;
// No session can use more CPU time than its threads running until it is killed.
constexpr std::uint64_t kSampleCpuSeconds = 1200;
constexpr std::chrono::seconds kStartDeadline{5};

std::mutex& program_mu() {
  static std::mutex m;
  return m;
}
std::string& program_slot() {
  static std::string p;
  return p;
}

// Beside the running executable, where the install puts it; in a build that keeps its test
// seams, a program that runs the application from elsewhere (the window walkthroughs) finds the
// one the build made.
std::string engine_program() {
  std::lock_guard lock(program_mu());
  if (program_slot().empty()) {
    if (auto exe = platform::executable_path()) program_slot() = (exe->parent_path() / "valtrix-analytics").string();
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_ANALYTICS_BUILD_PATH)
    if (::access(program_slot().c_str(), X_OK) != 0) program_slot() = VX_ANALYTICS_BUILD_PATH;
#endif
  }
  return program_slot();
}

EngineLimits limits_of(EngineUse use) {
  return use == EngineUse::Sample ? sample_engine_limits() : bi_engine_defaults();
}

platform::ChildLimits child_limits(EngineUse use) {
  if (use == EngineUse::Sample) return {kSessionAddressSpace, kSampleCpuSeconds};
  const EngineLimits l = bi_engine_defaults();
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(l.query_timeout + kEngineGrace).count();
  return {kSessionAddressSpace, static_cast<std::uint64_t>(wall) * (l.threads + 1) + 10};
}

std::string settings_frame(EngineUse use) {
  Json settings = Json::array();
  for (const auto& [name, value] : engine_settings(limits_of(use))) settings.push_back(Json::array({name, value}));
  return platform::frame(protocol::kSettings, write_json(Json{{"settings", settings}}));
}

// A child with its settings given: it loads the engine and opens its database meanwhile.
Expected<ChildProcess, BiError> start_child(EngineUse use) {
  auto child = ChildProcess::start({engine_program(), {}, child_limits(use)});
  if (!child) {
    spdlog::error("moteur d'analyse : démarrage impossible ({})", child.error());
    return std::unexpected(
        BiError::internal(fmt::format("le moteur d'analyse n'a pas pu démarrer : {}", child.error())));
  }
  child->send(settings_frame(use), std::chrono::steady_clock::now() + kStartDeadline);
  return std::move(*child);
}

// The warm child kept for the next session.
class Spare {
 public:
  Expected<ChildProcess, BiError> take() {
    {
      std::lock_guard lock(mu_);
      if (child_) {
        ChildProcess c = std::move(*child_);
        child_.reset();
        if (c.running()) return c;
      }
    }
    return start_child(EngineUse::Session);
  }

  void refill() {
    std::lock_guard lock(mu_);
    if (child_ && child_->running()) return;
    child_.reset();
    if (auto c = start_child(EngineUse::Session)) child_.emplace(std::move(*c));
  }

 private:
  std::mutex mu_;
  std::optional<ChildProcess> child_;
};

Spare& spare() {
  static Spare* s = new Spare;  // never destroyed: a spare left at exit sees its channel close and ends
  return *s;
}

BiError reply_unreadable() { return BiError::internal("réponse du moteur d'analyse illisible"); }

// Why a child ended without its last frame.
BiError ended_early(ChildProcess& child, std::chrono::nanoseconds timeout) {
  const auto end = child.finish(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  if (end && !end->signaled && end->code == protocol::kOutOfMemoryStatus) return bi_query_error(kEngineOutOfMemory);
  if (end && end->signaled && end->code == SIGXCPU) return bi_timeout_error(timeout_message(timeout));
  if (end) spdlog::warn("moteur d'analyse arrêté sans réponse ({} {})", end->signaled ? "signal" : "statut", end->code);
  return bi_query_error(kEngineStopped);
}

}  // namespace

void set_engine_program(std::string path) {
  std::lock_guard lock(program_mu());
  program_slot() = std::move(path);
}

std::optional<std::size_t> rows_text_row_count(std::string_view text) {
  if (text.empty() || text.front() != '[' || !json_check_syntax(text)) return std::nullopt;
  // Well formed: what is left is its shape. Strings are stepped over whole.
  std::size_t depth = 0, rows = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
        if (++depth > 2) return std::nullopt;
        if (depth == 2) ++rows;
        break;
      case ']': --depth; break;
      case ',': break;
      default:
        // White space, an object, or a scalar outside a row.
        if (depth < 2 || static_cast<unsigned char>(text[i]) <= ' ' || text[i] == '{') return std::nullopt;
    }
  }
  return rows;
}

namespace {

enum class Attempt { Answered, NeverTaken };

// One child's run of the request: its reply or failure, or NeverTaken when the child ended before
// it took the request (a warm child that died meanwhile), which may be tried again.
Expected<EngineReply, BiError> run_once(ChildProcess& child, const std::string& request, EngineUse use,
                                        std::chrono::nanoseconds timeout, Clock::time_point deadline,
                                        Attempt& attempt) {
  attempt = Attempt::Answered;
  child.send(platform::frame(protocol::kRequest, request), deadline);
  if (use == EngineUse::Session) spare().refill();

  FrameReader reader(protocol::kMaxReplyFrameBytes);
  EngineReply reply;
  bool taken = false;
  for (;;) {
    auto f = reader.next_from(child, deadline);
    if (!f) {
      switch (reader.failure()) {
        case FrameReader::Failure::Deadline:
          child.kill();
          return std::unexpected(bi_timeout_error(timeout_message(timeout)));
        case FrameReader::Failure::EndOfStream:
          if (!taken) {
            attempt = Attempt::NeverTaken;
            child.kill();
            return std::unexpected(bi_query_error(kEngineStopped));
          }
          return std::unexpected(ended_early(child, timeout));
        default: child.kill(); return std::unexpected(reply_unreadable());
      }
    }
    if (f->tag == protocol::kAccepted) {
      taken = true;
      continue;
    }
    if (f->tag == protocol::kRows) {
      if (reply.rows.size() + f->payload.size() > kMaxReplyRowsBytes) {
        child.kill();
        spdlog::error("moteur d'analyse : réponse de plus de {} octets, arrêté", kMaxReplyRowsBytes);
        return std::unexpected(BiError::internal("la réponse du moteur d'analyse dépasse sa taille maximale"));
      }
      reply.rows += f->payload;
      continue;
    }
    child.kill();  // it ends by itself after its last frame; nothing of it is waited for
    if (f->tag == protocol::kOutOfMemory) return std::unexpected(bi_query_error(kEngineOutOfMemory));
    if (f->tag != protocol::kEnd) return std::unexpected(reply_unreadable());
    auto end = parse_json(f->payload);
    if (!end || !end->is_object()) return std::unexpected(reply_unreadable());
    if (end->contains("err")) {
      auto e = protocol::error_from_json((*end)["err"]);
      return std::unexpected(e ? std::move(*e) : reply_unreadable());
    }
    if (!end->contains("ok")) return std::unexpected(reply_unreadable());
    reply.ok = std::move((*end)["ok"]);
    if (reply.rows.empty()) reply.rows = "[]";
    auto rows = rows_text_row_count(reply.rows);
    if (!rows) {
      spdlog::error("moteur d'analyse : texte des lignes mal formé, réponse refusée");
      return std::unexpected(reply_unreadable());
    }
    reply.row_count = *rows;
    return reply;
  }
}

}  // namespace

Expected<EngineReply, BiError> run_in_engine(const std::string& request, EngineUse use,
                                             std::chrono::nanoseconds timeout) {
  const auto sent_at = Clock::now();
  const auto deadline = sent_at + std::chrono::duration_cast<Clock::duration>(timeout) +
                        (use == EngineUse::Session ? Clock::duration(kEngineGrace) : Clock::duration::zero());
  Attempt attempt = Attempt::Answered;
  {
    VX_TRY(ChildProcess child, use == EngineUse::Sample ? start_child(use) : spare().take());
    auto r = run_once(child, request, use, timeout, deadline, attempt);
    if (attempt == Attempt::Answered) return r;
  }
  // The warm child was gone before it took the request: once more, with a child of its own.
  VX_TRY(ChildProcess child, start_child(use));
  return run_once(child, request, use, timeout, deadline, attempt);
}

}  // namespace vx::bi
