#include "platform/package_identity.hpp"

#include <cstdlib>
#include <mutex>

namespace vx::platform {

namespace {
std::mutex g_mu;
bool g_overridden = false;
std::optional<std::string> g_override;

#ifdef VALTRIX_TEST_SEAMS
// The system hands out at most 255 UTF-16 code units (a 256-unit buffer with its NUL); a longer
// identity counts as none.
bool fits_identity_buffer(const std::string& utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units > 0 && units <= 255;
}
#endif
}  // namespace

std::optional<std::string> app_user_model_id() {
  {
    std::lock_guard lock(g_mu);
    if (g_overridden) return g_override;
  }
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_PACKAGE_ID"); v && fits_identity_buffer(v)) return std::string(v);
#endif
  return std::nullopt;
}

void set_package_identity_for_tests(std::optional<std::string> id) {
  std::lock_guard lock(g_mu);
  g_overridden = true;
  g_override = std::move(id);
}

void clear_package_identity_for_tests() {
  std::lock_guard lock(g_mu);
  g_overridden = false;
  g_override.reset();
}

}  // namespace vx::platform
