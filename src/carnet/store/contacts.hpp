#pragma once
// The address books and their contacts in the tenant's database: books made, renamed and
// removed, contacts written, removed, imported from and exported to vCard, completion of a
// recipient by name and address (accents and case ignored), the addresses written to collected,
// and what the CardDAV synchronisation keeps of each card (its resource, version and state).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "carnet/errors.hpp"
#include "carnet/records.hpp"
#include "carnet/vcard.hpp"
#include "db/tenant.hpp"

namespace vx::carnet {

template <class T>
using Result = Expected<T, CarnetError>;

Result<std::vector<AddressBook>> list_books(TenantScopedConn& conn);
// NotFound "carnet d'adresses" when the tenant has no such book.
Result<AddressBook> get_book(TenantScopedConn& conn, std::string_view id);
// A book of `book`'s kind ("local" when empty), name, account and place (its id and counts are
// the store's); `login_id` names the credential entry of a CardDAV book's password.
Result<AddressBook> create_book(TenantScopedConn& conn, const AddressBook& book,
                                const std::optional<std::string>& login_id = std::nullopt);
Result<AddressBook> rename_book(TenantScopedConn& conn, std::string_view id, std::string_view name);
// The book and its contacts; the login it used, when no other book of the tenant uses it (its
// password can go).
Result<std::optional<std::string>> delete_book(TenantScopedConn& conn, std::string_view id);

// The contacts of a book, by name; or of every book.
Result<std::vector<Contact>> list_contacts(TenantScopedConn& conn, const std::optional<std::string>& book_id);
Result<Contact> get_contact(TenantScopedConn& conn, std::string_view id);
// A new contact in `book_id`, or `id` changed; a CardDAV book's change waits for the next sync.
Result<Contact> save_contact(TenantScopedConn& conn, std::string_view book_id, const std::optional<std::string>& id,
                             const ContactInput& input);
// Removed here; in a CardDAV book the card is removed from the server at the next sync.
Result<void> delete_contact(TenantScopedConn& conn, std::string_view id);

// The cards into `book_id`: a card whose UID the book holds replaces it, the others are added.
Result<VcfImportReport> import_cards(TenantScopedConn& conn, std::string_view book_id, ReadCards cards);
// The contacts of `ids` (or of the book, or of every book) as one vCard text.
Result<std::string> export_cards(TenantScopedConn& conn, const std::optional<std::string>& book_id,
                                 const std::vector<std::string>& ids, VcardVersion version);

// The recipients whose name or address has a word starting with `text` (then those holding it),
// most used first; at most `limit`.
Result<std::vector<RecipientSuggestion>> complete_recipients(TenantScopedConn& conn, std::string_view text,
                                                             std::size_t limit);

// An address written to: the contact that has it counted once more, or, when none does, a contact
// added to the account's book of collected addresses (made on first use).
struct Written {
  std::string name;
  std::string email;
};
// A recipient as written ("a@b", "Name <a@b>", "\"Name, Jr\" <a@b>"): its name and address.
Written written_from_text(std::string_view text);
Result<void> collect_written(TenantScopedConn& conn, std::string_view account_id, const std::vector<Written>& to);

// ---- what the CardDAV synchronisation reads and writes ----

struct DavBook {
  std::string id;
  std::string url;
  std::string server_url;
  std::string username;
  std::string login_id;
  std::optional<std::string> sync_token;
};
Result<DavBook> dav_book(TenantScopedConn& conn, std::string_view id);

struct StoredCard {
  std::string id;
  std::optional<std::string> href;
  std::optional<std::string> etag;
  std::optional<std::string> dav_state;
  Card card;
};
// Every card of the book, those whose deletion waits included.
Result<std::vector<StoredCard>> book_cards(TenantScopedConn& conn, std::string_view book_id);
// The server's version of a card: in place of the card at `href` (or of that UID), or added.
Result<void> take_server_card(TenantScopedConn& conn, std::string_view book_id, std::string_view href,
                              const std::optional<std::string>& etag, Card card);
Result<void> forget_card(TenantScopedConn& conn, std::string_view id);
Result<void> forget_card_at(TenantScopedConn& conn, std::string_view book_id, std::string_view href);
Result<void> mark_card_sent(TenantScopedConn& conn, std::string_view id, std::string_view href,
                            const std::optional<std::string>& etag);
Result<void> set_book_sync(TenantScopedConn& conn, std::string_view id, const std::optional<std::string>& token,
                           const std::optional<std::string>& error);

}  // namespace vx::carnet
