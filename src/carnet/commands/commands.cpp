// The IPC commands of the contacts module: address books (local, or found on a CardDAV server and
// synchronised), their contacts written and removed, .vcf in and out, and the completion of a
// recipient. Each body runs on the blocking pool with one pooled connection of the tenant.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "carnet/errors.hpp"
#include "carnet/records.hpp"
#include "carnet/store/contacts.hpp"
#include "carnet/sync/carddav.hpp"
#include "carnet/vcard.hpp"
#include "dav/credentials.hpp"
#include "dav/http.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"

namespace vx::carnet {
namespace {

using Str = std::string;
using Strs = std::vector<std::string>;

Result<AddressBook> create_local_book(TenantScopedConn& c, const Str& name, const std::optional<Str>& account_id) {
  AddressBook b;
  b.name = name;
  b.account_id = account_id;
  return create_book(c, b);
}

// delete_book returns a login only when no remaining book uses it, and does so after its commit,
// so a password is not forgotten for a deletion that failed. The result of forgetting is dropped
// on purpose: the book is already gone, and the command still succeeds.
Result<void> remove_book(TenantScopedConn& c, const Str& id) {
  VX_TRY(std::optional<std::string> login, delete_book(c, id));
  if (login) (void)dav::forget_password(*login);
  return {};
}

Result<Contact> write_contact(TenantScopedConn& c, const Str& book_id, const std::optional<Str>& id,
                              const ContactInput& input) {
  return save_contact(c, book_id, id, input);
}

Result<std::vector<RecipientSuggestion>> complete(TenantScopedConn& c, const Str& text,
                                                  const std::optional<std::uint32_t>& limit) {
  // Without a limit 8 suggestions are asked for; others are brought into 1 to 50, so 0 becomes 1
  // and 500 becomes 50.
  return complete_recipients(c, text, std::clamp<std::uint32_t>(limit.value_or(8), 1, 50));
}

// An error from read_vcards itself fails the command as InvalidInput; the errors it lists beside
// the cards it read travel on into the report.
Result<VcfImportReport> import_vcf(TenantScopedConn& c, const Str& book_id, const Str& text) {
  VX_TRY_AS(auto read, read_vcards(text), CarnetError::invalid_input);
  return import_cards(c, book_id, std::move(read));
}

Result<Str> export_vcf(TenantScopedConn& c, const std::optional<Str>& book_id, const std::optional<Strs>& ids,
                       const std::optional<Str>& version) {
  // A missing version means 3.0, and other texts than the two accepted are refused before anything
  // is read. Missing ids become an empty list, which export_cards takes as no filter.
  const Str v = version.value_or("3.0");
  if (v != "3.0" && v != "4.0") return std::unexpected(CarnetError::invalid_input("version : 3.0 ou 4.0"));
  return export_cards(c, book_id, ids.value_or(Strs{}), v == "4.0" ? VcardVersion::V4 : VcardVersion::V3);
}

// Parses each recipient without refusing any; collect_written skips those that hold no usable
// address.
Result<void> collect(TenantScopedConn& c, const Str& account_id, const Strs& recipients) {
  std::vector<Written> written;
  for (const auto& r : recipients) written.push_back(written_from_text(r));
  return collect_written(c, account_id, written);
}

}  // namespace

// Binds each command name to its function. The Arg and Opt entries follow the order of the
// function's parameters after the connection, so a change to one side needs the same change to the
// other.
VX_COMMANDS(carnet) {
  tenant_task(table, "cmd_carnet_list_books", list_books);
  tenant_task(table, "cmd_carnet_create_book", create_local_book, Arg<Str>{"name"}, Opt<Str>{"accountId"});
  tenant_task(table, "cmd_carnet_rename_book", rename_book, Arg<Str>{"id"}, Arg<Str>{"name"});
  tenant_task(table, "cmd_carnet_delete_book", remove_book, Arg<Str>{"id"});
  tenant_task(table, "cmd_carnet_list_contacts", list_contacts, Opt<Str>{"bookId"});
  tenant_task(table, "cmd_carnet_save_contact", write_contact, Arg<Str>{"bookId"}, Opt<Str>{"id"},
              Arg<ContactInput>{"input"});
  tenant_task(table, "cmd_carnet_delete_contact", delete_contact, Arg<Str>{"id"});
  tenant_task(table, "cmd_carnet_complete", complete, Arg<Str>{"text"}, Opt<std::uint32_t>{"limit"});
  tenant_task(table, "cmd_carnet_collect", collect, Arg<Str>{"accountId"}, Arg<Strs>{"recipients"});
  tenant_task(table, "cmd_carnet_import_vcf", import_vcf, Arg<Str>{"bookId"}, Arg<Str>{"text"});
  tenant_task(table, "cmd_carnet_export_vcf", export_vcf, Opt<Str>{"bookId"}, Opt<Strs>{"ids"}, Opt<Str>{"version"});
  table.task<CarnetError>(
      "cmd_carnet_add_carddav",
      [](CardDavInput input, Str password, std::shared_ptr<TenantContextHolder> h) {
        // The secret has to be built before the next line overwrites the string, or it would be
        // made of null characters. The closure then captures the secret and not the string.
        const dav::Secret secret(password);
        std::fill(password.begin(), password.end(), '\0');
        return with_tenant_conn(h, [input = std::move(input), secret](TenantScopedConn& c) {
          return add_carddav_books(c, input, secret.view());
        });
      },
      Arg<CardDavInput>{"input"}, Arg<Str>{"password"}, State<TenantContextHolder>{"tenantHolder"});
  tenant_task(table, "cmd_carnet_sync_book", sync_carddav_book, Arg<Str>{"id"});
}

}  // namespace vx::carnet
