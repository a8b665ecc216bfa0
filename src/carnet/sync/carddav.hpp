#pragma once
// Address books on CardDAV servers: found from the server's address (RFC 6764 discovery, or the
// address book's own address), and synchronised both ways. What changed on the server comes by
// its sync token (a sync-collection report), or by the whole listing's ETags when the server has
// none or forgot it; what changed here goes by PUT and DELETE over the version last seen
// (If-Match), a new card only where none is (If-None-Match). A card changed on both sides keeps
// the server's version.

#include <string_view>
#include <vector>

#include "carnet/records.hpp"
#include "carnet/store/contacts.hpp"

namespace vx::carnet {

// The server's address books, each made a book here (the password kept in the credential store);
// InvalidInput with why when the server cannot be reached or has none.
Result<std::vector<AddressBook>> add_carddav_books(TenantScopedConn& conn, const CardDavInput& input,
                                                   std::string_view password);

// One synchronisation of the CardDAV book `book_id`; a failure of the server is kept as the
// book's last error and answered as Server.
Result<ContactSyncReport> sync_carddav_book(TenantScopedConn& conn, std::string_view book_id);

}  // namespace vx::carnet
