/*
 * Links address books on a CardDAV server to the tenant's database: one entry point finds the
 * server's books and adds those not yet known, the other brings a known book up to date both ways.
 * A sync lists what changed on the server, fetches and stores those cards, drops the ones gone
 * there, then sends local changes. The server's side goes first because it wins when a card
 * changed on both. Discovery failures come back as invalid input, while failures of a running sync
 * come back as server or database errors, or as lines in the report when they concern a single
 * card.
 */
#include "carnet/sync/carddav.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "base/try.hpp"
#include "dav/credentials.hpp"
#include "dav/webdav.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"

namespace vx::carnet {

namespace {

namespace xml = dav::xml;
using dav::as_collection;
using dav::DavError;
using dav::Fetched;
using dav::same_resource;
template <class T>
using DavResult = dav::DavResult<T>;

// Cards asked for in one request and also written in one transaction: 250 wanted cards make
// batches of 100, 100 and 50.
constexpr std::size_t kMultigetBatch = 100;
// A card from a server is one person's: larger than this, it is refused.
constexpr std::size_t kMaxCardBytes = 4u * 1024 * 1024;

CarnetError unusable(const DavError& e) { return CarnetError::invalid_input(e.message); }

bool is_address_book(const dav::Member& m) {
  const xml::Element* type = m.prop(xml::kDav, "resourcetype");
  return type && type->child(xml::kCardDav, "addressbook");
}

// The url is kept in collection form, ending in a slash, which the name taken from the path relies
// on.
struct Remote {
  std::string url;
  std::string name;
};

DavResult<std::vector<Remote>> list_remote(const dav::Session& s, const std::string& home) {
  VX_TRY(auto listed, dav::list_members(s, home, "<D:resourcetype/><D:displayname/>"));
  std::vector<Remote> out;
  for (const dav::Member& m : listed.members) {
    if (!is_address_book(m)) continue;
    Remote r;
    r.url = as_collection(m.href);
    r.name = m.text(xml::kDav, "displayname").value_or("");
    // An absent and an empty display name end up the same here, and the last path segment serves
    // instead: "/dav/books/friends/" loses its final slash and gives "friends".
    if (r.name.empty()) {
      std::string_view path = r.url;
      path.remove_suffix(1);
      r.name = std::string(path.substr(path.rfind('/') + 1));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The address books the server's address leads to: the address itself when it is one, or those of
// the principal's home set.
DavResult<std::vector<Remote>> find_books(const dav::Session& s) {
  // Depth 0 asks about the address itself, not what lies under it. A failure is not returned,
  // since the address may still lead to a home set through discovery.
  auto self = dav::propfind(
      s, s.base, "0",
      R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/><D:displayname/></D:prop></D:propfind>)");
  if (self) {
    for (const dav::Member& m : self->members) {
      if (is_address_book(m))
        return std::vector<Remote>{{as_collection(m.href), m.text(xml::kDav, "displayname").value_or("CardDAV")}};
    }
  }
  auto found = dav::discover(s, "carddav", xml::kCardDav, "addressbook-home-set");
  VX_CHECK(found);
  return list_remote(s, as_collection(found->home_set));
}

// The server's card in place of ours; a card that cannot be read is reported, ours left as it is.
Result<void> take(TenantScopedConn& conn, const std::string& book_id, const Fetched& f, ContactSyncReport& report) {
  VcardLimits limits;
  limits.max_bytes = kMaxCardBytes;
  limits.max_cards = 1;
  auto read = read_vcards(f.data, limits);
  // Returns success after reporting, so one unreadable card does not stop the rest of the sync. An
  // error from the store does stop it.
  if (!read || read->cards.empty()) {
    report.errors.push_back(fmt::format("{} : {}", f.href, read ? read->errors.front() : read.error()));
    return {};
  }
  VX_CHECK(take_server_card(conn, book_id, f.href, f.etag, std::move(read->cards.front())));
  ++report.received;
  return {};
}

Result<void> sync_with(TenantScopedConn& conn, const dav::Session& s, const DavBook& book, ContactSyncReport& report) {
  auto listing = dav::list_changes(s, book.url, book.sync_token);
  if (!listing) return std::unexpected(CarnetError::server(listing.error().message));
  VX_TRY(std::vector<StoredCard> here, book_cards(conn, book.id));
  // Holds pointers into `here`, which must not change while the map is in use. Cards without an
  // href, not yet on the server, are left out and so can never be taken for gone.
  std::map<std::string, const StoredCard*> by_href;
  for (const auto& c : here) {
    if (c.href) by_href[*c.href] = &c;
  }

  // What came from the server. A card changed on both sides keeps the server's version.
  std::vector<std::string> wanted;
  std::set<std::string> taken;
  for (const auto& [href, etag] : listing->etags) {
    const auto local = by_href.find(href);
    // A card unknown here, or whose etag differs from the one stored, is fetched; equal etags
    // spare the download.
    if (local == by_href.end() || local->second->etag != etag) wanted.push_back(href);
  }
  std::set<std::string> gone = listing->gone;
  // Only a whole listing proves anything by absence: a card we hold that it lacks was deleted
  // there. A partial listing names its deletions itself.
  if (listing->whole) {
    for (const auto& [href, _] : by_href) {
      if (!listing->etags.contains(href)) gone.insert(href);
    }
  }
  for (std::size_t i = 0; i < wanted.size(); i += kMultigetBatch) {
    const std::vector<std::string> batch(
        wanted.begin() + static_cast<std::ptrdiff_t>(i),
        wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), i + kMultigetBatch)));
    auto fetched = dav::multiget(s, book.url, batch, dav::DataKind::AddressBook);
    if (!fetched) return std::unexpected(CarnetError::server(fetched.error().message));
    // Opened after the fetch, so no transaction is held during the network request. A failure
    // leaves this batch uncommitted but keeps the earlier ones.
    VX_TRY(db::WriteScope scope, [&]() -> Result<db::WriteScope> {
      auto w = db::WriteScope::open(conn.connection());
      if (!w) return std::unexpected(CarnetError::database(w.error().message));
      return std::move(*w);
    }());
    for (const Fetched& f : *fetched) {
      VX_CHECK(take(conn, book.id, f, report));
      // Noted even when the card could only be reported, so that a pending local change is not
      // sent over it in this run.
      taken.insert(f.href);
    }
    if (auto done = scope.commit(); !done) return std::unexpected(CarnetError::database(done.error().message));
  }
  for (const auto& href : gone) {
    const auto local = by_href.find(href);
    if (local == by_href.end()) continue;
    VX_CHECK(forget_card_at(conn, book.id, href));
    ++report.deleted_here;
  }

  // What changed here.
  for (const StoredCard& c : here) {
    if (!c.dav_state) continue;
    // `here` was read before the server's cards were stored, so its state for these is stale;
    // sending it would undo the server's version.
    if (c.href && (taken.contains(*c.href) || gone.contains(*c.href))) continue;
    if (*c.dav_state == "deleted") {
      // Never reached the server, so there is nothing to delete there.
      if (!c.href) {
        VX_CHECK(forget_card(conn, c.id));
        continue;
      }
      auto removed = dav::remove(s, *c.href, c.etag);
      // Already absent on the server counts as removed.
      if (removed || removed.error().kind == DavError::Kind::NotFound) {
        VX_CHECK(forget_card(conn, c.id));
        ++report.deleted_there;
      } else if (removed.error().kind == DavError::Kind::Precondition) {
        // Changed there meanwhile: the server's version comes back.
        auto fetched = dav::multiget(s, book.url, {*c.href}, dav::DataKind::AddressBook);
        if (fetched && !fetched->empty()) VX_CHECK(take(conn, book.id, fetched->front(), report));
      } else {
        report.errors.push_back(removed.error().message);
      }
      continue;
    }
    // A new card's address derives from its UID, so a second attempt aims at the same resource.
    const std::string target =
        c.href ? *c.href : as_collection(book.url) + dav::resource_name(c.card.contact.uid, ".vcf");
    std::string text = write_vcard(c.card.contact, c.card.extra, VcardVersion::V3);
    auto put = dav::put(s, target, std::move(text), "text/vcard; charset=utf-8", c.href ? c.etag : std::nullopt);
    if (put) {
      std::optional<std::string> etag = *put;
      // The reply to a put may carry no etag, so it is read back. If that fails too, the card is
      // marked sent without one and a later listing that gives its etag has it fetched again.
      if (!etag) {
        if (auto got = dav::get(s, target)) etag = got->etag;
      }
      VX_CHECK(mark_card_sent(conn, c.id, target, etag));
      ++report.sent;
    } else if (put.error().kind == DavError::Kind::Precondition && c.href) {
      auto fetched = dav::multiget(s, book.url, {*c.href}, dav::DataKind::AddressBook);
      if (fetched && !fetched->empty()) VX_CHECK(take(conn, book.id, fetched->front(), report));
    } else {
      report.errors.push_back(fmt::format("{} : {}", c.card.contact.full_name, put.error().message));
    }
  }
  // Stored last, so a run that stops midway does not move past changes it has not handled. The
  // token predates our own puts; the next listing may name those cards, and their etags then
  // match.
  VX_CHECK(set_book_sync(conn, book.id, listing->sync_token, std::nullopt));
  return {};
}

}  // namespace

Result<std::vector<AddressBook>> add_carddav_books(TenantScopedConn& conn, const CardDavInput& input,
                                                   std::string_view password) {
  const std::string user = vx::trimmed(input.username);
  if (user.empty()) return std::unexpected(CarnetError::invalid_input("identifiant vide"));
  VX_TRY_AS(auto s, dav::open_session(vx::trim_white_space(input.server_url), user, password), unusable);
  VX_TRY_AS(auto remote, find_books(s), unusable);
  if (remote.empty()) return std::unexpected(CarnetError::invalid_input("aucun carnet d'adresses sur ce serveur"));
  // One login serves all the books added by this call.
  const std::string login = new_uuid_v7_hex();
  VX_CHECK_AS(dav::store_password(login, password), unusable);
  std::vector<AddressBook> out;
  VX_TRY(std::vector<AddressBook> existing, list_books(conn));
  for (const Remote& r : remote) {
    const bool known = std::any_of(existing.begin(), existing.end(),
                                   [&](const AddressBook& b) { return b.url && same_resource(*b.url, r.url); });
    if (known) continue;
    AddressBook b;
    b.kind = "carddav";
    b.name = r.name;
    b.account_id = input.account_id;
    b.url = r.url;
    b.server_url = s.base;
    b.username = user;
    auto made = create_book(conn, b, login);
    if (!made) {
      // The password goes only if no book was made: when the second of three fails, the first
      // remains and still needs it.
      if (out.empty()) (void)dav::forget_password(login);
      return std::unexpected(made.error());
    }
    out.push_back(std::move(*made));
  }
  if (out.empty()) {
    (void)dav::forget_password(login);
    return std::unexpected(CarnetError::invalid_input("ces carnets d'adresses sont déjà là"));
  }
  return out;
}

Result<ContactSyncReport> sync_carddav_book(TenantScopedConn& conn, std::string_view book_id) {
  VX_TRY(DavBook book, dav_book(conn, book_id));
  ContactSyncReport report;
  auto password = dav::read_password(book.login_id);
  if (!password) return std::unexpected(CarnetError::server(password.error().message));
  auto s = dav::open_session(book.server_url, book.username, password->view());
  if (!s) return std::unexpected(CarnetError::server(s.error().message));
  auto done = sync_with(conn, *s, book, report);
  // The error is also recorded on the book; the outcome of that write is ignored so the caller
  // gets the sync's own error.
  if (!done) {
    (void)set_book_sync(conn, book.id, std::nullopt, done.error().message);
    return std::unexpected(done.error());
  }
  return report;
}

}  // namespace vx::carnet
