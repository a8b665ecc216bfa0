#pragma once
// One-shot writing tasks: summarize, rewrite, translate, or send a text as it is, built from fixed
// French templates and sent to the model the tenant's level allows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

inline constexpr std::size_t kTaskInputMaxChars = 32768;
inline constexpr std::uint32_t kTaskMaxTokens = 4096;

struct TaskPrompt {
  std::optional<std::string> system;
  std::string prompt;
  bool operator==(const TaskPrompt&) const = default;
};

struct TaskOutcome {
  std::string text;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
};

std::string_view task_name(TaskKind kind);
Result<TaskPrompt> build_task_prompt(const MindroTaskInput& input);
Json anthropic_task_body(std::string_view model, const std::optional<std::string>& system, std::string_view prompt);
Json openrouter_task_body(std::string_view model, const std::optional<std::string>& system, std::string_view prompt);
Result<TaskOutcome> extract_task_text(CloudProviderKind provider, const Json& answer);
std::string concat_text_blocks(const std::vector<Json>& blocks);

// The whole command.
Result<TaskReply> run_task(const MindroTaskInput& input, const std::shared_ptr<TenantContextHolder>& holder);

}  // namespace vx::mindro
