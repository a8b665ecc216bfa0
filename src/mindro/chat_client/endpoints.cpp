/*
 * Picks the provider addresses and the extra authority file afresh at each call: an in-process
 * override first, then an environment variable in builds with test seams, then the compiled-in
 * address, or nothing for the authority file. Readers and the setter share three globals under one
 * mutex, and results are copies, so a later override leaves values already handed out unchanged.
 */
#include "mindro/chat_client/endpoints.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/external_links.hpp"

#ifndef VALTRIX_ANTHROPIC_URL
#define VALTRIX_ANTHROPIC_URL "https://api.anthropic.com"
#endif
#ifndef VALTRIX_OPENROUTER_URL
#define VALTRIX_OPENROUTER_URL "https://openrouter.ai/api"
#endif

namespace vx::mindro {

namespace {

std::mutex g_mu;
std::optional<std::string> g_anthropic, g_openrouter, g_ca;

// An empty variable counts as unset, so callers fall back to their default.
std::optional<std::string> seam(const char* name) {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::string(v);
#else
  (void)name;
#endif
  return std::nullopt;
}

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string anthropic_base_url() {
  std::lock_guard lock(g_mu);
  if (g_anthropic) return without_trailing_slash(*g_anthropic);
  return without_trailing_slash(seam("VALTRIX_TEST_ANTHROPIC_URL").value_or(VALTRIX_ANTHROPIC_URL));
}

std::string openrouter_base_url() {
  std::lock_guard lock(g_mu);
  if (g_openrouter) return without_trailing_slash(*g_openrouter);
  return without_trailing_slash(seam("VALTRIX_TEST_OPENROUTER_URL").value_or(VALTRIX_OPENROUTER_URL));
}

std::optional<std::string> extra_ca_file() {
  std::lock_guard lock(g_mu);
  if (g_ca) return g_ca;
  return seam("VALTRIX_TEST_EXTRA_CA_FILE");
}

std::string_view openrouter_referer() { return platform::site_address(); }

void set_endpoints_for_tests(std::optional<std::string> anthropic, std::optional<std::string> openrouter,
                             std::optional<std::string> extra_ca) {
  // One lock covers the three assignments, and a nullopt argument clears that override even when
  // another is being set.
  std::lock_guard lock(g_mu);
  g_anthropic = std::move(anthropic);
  g_openrouter = std::move(openrouter);
  g_ca = std::move(extra_ca);
}

}  // namespace vx::mindro
