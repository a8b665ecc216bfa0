// File-manager and saved-signature commands, declared until their bodies exist.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;
using Strs = std::vector<std::string>;

VX_COMMANDS(pending_filra) {
  // Every command but the two folder-watch ones is a task on the current tenant answering FilraError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<FilraError>(name, K::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_filra_extract_pdf_text", Arg<Str>{"canonicalPath"});
}

}  // namespace
}  // namespace vx
