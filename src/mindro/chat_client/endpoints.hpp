#pragma once
// Where the cloud providers are reached and what TLS trusts beyond the system's authorities.
//
// The addresses are fixed by the build. Builds made with test seams (VALTRIX_TEST_SEAMS) read
// three overrides from the environment, so that tests point the providers at loopback servers and
// trust a certificate authority made for the run:
//   VALTRIX_TEST_ANTHROPIC_URL   base address of the Anthropic API (default https://api.anthropic.com)
//   VALTRIX_TEST_OPENROUTER_URL  base address of OpenRouter's API (default https://openrouter.ai/api)
//   VALTRIX_TEST_EXTRA_CA_FILE   a PEM file of authorities trusted in addition to the system's
// Certificate checking itself is never changed by any of them.

#include <optional>
#include <string>
#include <string_view>

namespace vx::mindro {

// Without a trailing "/": "https://api.anthropic.com"; the API paths are appended to it.
std::string anthropic_base_url();
std::string openrouter_base_url();
std::optional<std::string> extra_ca_file();

// The product's public web address sent to OpenRouter as "http-referer", and its name as "x-title".
std::string_view openrouter_referer();
inline constexpr std::string_view kOpenRouterTitle = "VALTRIX";

// In-process overrides for unit tests (any build); nullopt restores the default.
void set_endpoints_for_tests(std::optional<std::string> anthropic, std::optional<std::string> openrouter,
                             std::optional<std::string> extra_ca);

}  // namespace vx::mindro
