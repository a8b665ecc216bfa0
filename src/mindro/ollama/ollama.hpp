#pragma once
// The local model server (an Ollama server on this computer or the private network): which one the
// settings allow, the check of its base address, the model list and the one-shot generation.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mindro/chat_client/chat_client.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://localhost:11434";
inline constexpr std::string_view kDefaultOllamaModel = "mistral";

struct LocalConfig {
  std::string base_url;  // trimmed, not yet validated
  std::string model;
  bool operator==(const LocalConfig&) const = default;
};

// The N1 target of the settings, or the level refusal.
Result<LocalConfig> resolve_local_config(const MindroSettings& settings);

// The base address trimmed and without trailing "/", when it is http(s) on a local or private host.
Result<std::string> validate_local_base_url(std::string_view base_url);

// The base address the model list uses when none is given: the stored "/ollama/base_url" text (even
// empty), else the default.
std::string stored_local_base_url(const MindroSettings& settings);

// GET {base}/api/tags: the model names in the server's order. `base` is validated already.
Result<std::vector<std::string>> list_local_models(const HttpClient& client, std::string_view base);

// POST {base}/api/generate without streaming: the generated text, trimmed.
Result<std::string> local_generate(std::string_view base, std::string_view model,
                                   const std::optional<std::string>& system, std::string_view prompt);
Result<std::string> local_generate_with(const HttpClient& client, std::string_view base, std::string_view model,
                                        const std::optional<std::string>& system, std::string_view prompt);

}  // namespace vx::mindro
