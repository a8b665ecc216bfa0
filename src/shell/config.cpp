#include "shell/config.hpp"

#include <charconv>
#include <stdexcept>

#include "shell/policy.hpp"

namespace vx::shell {

namespace {

SemVer parse_version(std::string_view v) {
  SemVer s;
  int* parts[] = {&s.major, &s.minor, &s.patch};
  const char* p = v.data();
  const char* end = v.data() + v.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::runtime_error("invalid version: " + std::string(v));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::runtime_error("invalid version: " + std::string(v));
      ++p;
    }
  }
  if (p != end) throw std::runtime_error("invalid version: " + std::string(v));
  return s;
}

}  // namespace

AppContext build_app_context() {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "VALTRIX";
  c.version = "1.0.2";
  c.identifier = "tech.valtrix.desktop";
  c.main_window = WindowConfig{std::string(kMainLabel), "VALTRIX", "index.html", 1200, 800, 800, 600};
  c.csp = content_security_policy();
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.plugins = Json::object();
  c.plugins["updater"] = Json{{"endpoints", Json::array({std::string(kUpdateEndpoint)})},
                              {"pubkey", std::string(kUpdatePublicKey)},
                              {"windows", Json{{"installMode", "passive"}}}};
  ctx.version = parse_version(c.version);
  return ctx;
}

}  // namespace vx::shell
