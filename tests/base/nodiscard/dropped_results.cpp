// Not built: tests/base/nodiscard_check.py compiles it with the build's own flags and expects each
// line marked `dropped` to be refused as an ignored result, and nothing else refused. Every
// module alias is here, so an alias pointed back at the plain std::expected is caught too.

#include <functional>
#include <string>

#include "base/codec.hpp"
#include "base/expected.hpp"
#include "celva/checks.hpp"
#include "celva/store/common.hpp"
#include "dayra/store/common.hpp"
#include "db/checks.hpp"
#include "filra/frame.hpp"
#include "mcp/server/jsonrpc.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/cloud/cloud.hpp"
#include "nuvra/store/common.hpp"
#include "plan_action/store/common.hpp"
#include "postel/postel.hpp"
#include "slidra/store/deck_rules.hpp"

namespace probe {

vx::Expected<int, std::string> value();
vx::Expected<void, std::string> check();
struct Store {
  vx::Expected<int, std::string> get() const;
};
vx::Decoded<int> decoded();
vx::StoreCheck store_check();
vx::celva::Check celva_check();
vx::celva::Result<int> celva_result();
vx::dayra::Result<int> dayra_result();
vx::filra::Result<int> filra_result();
vx::mcp::ToolCallResult tool_call();
vx::mindro::Result<int> mindro_result();
vx::nuvra::Result<int> nuvra_result();
vx::plan_action::Result<int> plan_action_result();
vx::postel::Result<int> postel_result();
vx::slidra::Check slidra_check();

int drops(const vx::mcp::ToolCallHandler& handler) {
  value();                                  // dropped
  check();                                  // dropped
  Store{}.get();                            // dropped
  [] { return value(); }();                 // dropped
  handler("tool", vx::Json::object());      // dropped
  decoded();                                // dropped
  store_check();                            // dropped
  celva_check();                            // dropped
  celva_result();                           // dropped
  dayra_result();                           // dropped
  filra_result();                           // dropped
  tool_call();                              // dropped
  mindro_result();                          // dropped
  nuvra_result();                           // dropped
  plan_action_result();                     // dropped
  postel_result();                          // dropped
  slidra_check();                           // dropped
  vx::Expected<int, std::string>{value()};  // dropped

  // What the rule lets through: a result looked at, kept, or dropped on purpose.
  (void)check();
  if (auto r = check(); !r) return 1;
  auto kept = value();
  return kept ? *kept : 0;
}

}  // namespace probe
