// The IPC commands of the saved PDF signatures, in the file manager's frame: the current tenant
// first, then the work on the blocking pool with one pooled connection.

#include <memory>
#include <optional>
#include <string>

#include "base/try.hpp"
#include "db/tenant.hpp"
#include "filra/errors.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "pdf_signatures/signatures.hpp"

namespace vx::pdf_signatures {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

Result<SavedSignature> save_command(const SignatureInput& input, const std::optional<Str>& request_id,
                                    const Holder& holder) {
  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<FilraError>);
  return run_blocking<FilraError>([ctx = std::move(*ctx), input, request_id]() -> Result<SavedSignature> {
    // The replay slot's lock is held for the whole save: a repeat waits, then answers the first.
    return run_idempotent_create<SavedSignature, FilraError>(ctx.tenant_hex(), kSaveCommand, request_id,
                                                             [&]() -> Result<SavedSignature> {
                                                               VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
                                                               return save_signature(conn, input);
                                                             });
  });
}

}  // namespace

VX_COMMANDS(pdf_signatures) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<FilraError>(
      "cmd_pdf_signatures_list",
      [](Holder h) { return filra::with_tenant(h, [](TenantScopedConn& c) { return load_signatures(c); }); }, tenant);
  table.task<FilraError>(
      "cmd_pdf_signature_save",
      [](SignatureInput input, std::optional<Str> request_id, Holder h) { return save_command(input, request_id, h); },
      Arg<SignatureInput>{"input"}, Opt<Str>{"requestId"}, tenant);
  table.task<FilraError>(
      "cmd_pdf_signature_delete",
      [](Str id, Holder h) {
        return filra::with_tenant(h, [id](TenantScopedConn& c) { return delete_signature(c, id); });
      },
      Arg<Str>{"id"}, tenant);
}

}  // namespace vx::pdf_signatures
