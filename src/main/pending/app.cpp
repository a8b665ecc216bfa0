// The help window's command, declared until its body exists. It answers its failures as bare JSON
// strings and has no error type of its own, so its stub answers with AppError.

#include <string>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;

VX_COMMANDS(pending_app) {
}

}  // namespace
}  // namespace vx
