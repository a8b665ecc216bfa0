#pragma once
// The WebDAV requests a DAV client makes, on the HTTP layer (dav/http.hpp), and their answers read:
// PROPFIND and REPORT with their multistatus, GET, PUT and DELETE with ETag preconditions, and the
// discovery of a server's principal and its home set (RFC 6764: `.well-known`, then
// current-user-principal, then the home-set property the caller names: CalDAV's
// calendar-home-set, CardDAV's addressbook-home-set). Every href answered is resolved against the
// address it came from and checked as an address of its own (dav::check_address).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dav/http.hpp"
#include "dav/xml.hpp"

namespace vx::dav {

// One <response> of a multistatus: its href resolved, its status when it has one of its own (a
// member gone from a sync-collection report answers 404 there), and the properties its 2xx
// propstats hold.
struct Member {
  std::string href;  // absolute
  std::optional<int> status;
  std::vector<xml::Element> props;

  const xml::Element* prop(std::string_view ns, std::string_view name) const;
  // The property's text trimmed, or none when it is absent or empty.
  std::optional<std::string> text(std::string_view ns, std::string_view name) const;
};

struct Multistatus {
  std::vector<Member> members;
  std::optional<std::string> sync_token;  // of a sync-collection report
};

// A multistatus body read from `answered_at` (the address that answered, for relative hrefs).
DavResult<Multistatus> read_multistatus(std::string_view body, std::string_view answered_at);

// A server's session: its base address and the credentials for it. The limits apply to each
// exchange.
struct Session {
  std::string base;  // the address the user gave, checked
  std::optional<Credentials> credentials;
  Limits limits;
};

// The session for `server` with `user` and `password` (credentials only for the server's own
// origin); InvalidAddress as check_address says.
DavResult<Session> open_session(std::string_view server, std::string_view user, std::string_view password);

// PROPFIND with Depth `depth` ("0", "1") and `body` (a <propfind> document).
DavResult<Multistatus> propfind(const Session& s, std::string_view url, std::string_view depth, std::string body);
// REPORT with Depth `depth` and `body`. A sync-collection report whose token the server no
// longer knows fails with Precondition (403/409/412 with valid-sync-token).
DavResult<Multistatus> report(const Session& s, std::string_view url, std::string_view depth, std::string body);

struct Resource {
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  bool not_modified = false;  // 304 to a conditional GET: body empty
};

// GET, conditional when `if_none_match` or `if_modified_since` is given (a 304 then answers
// not_modified without a body).
DavResult<Resource> get(const Session& s, std::string_view url, const std::optional<std::string>& if_none_match = {},
                        const std::optional<std::string>& if_modified_since = {});

// PUT of `body` as `content_type`. With `if_match`, only over that version (Precondition when the
// server holds another); without, only where nothing is (If-None-Match: *; Precondition when
// something is). Answers the new ETag when the server gives one.
DavResult<std::optional<std::string>> put(const Session& s, std::string_view url, std::string body,
                                          std::string_view content_type, const std::optional<std::string>& if_match);
// DELETE, with If-Match when given. A resource already gone is not an error.
DavResult<void> remove(const Session& s, std::string_view url, const std::optional<std::string>& if_match);

// Where a principal's collections are.
struct Discovery {
  std::string principal;  // absolute
  std::string home_set;   // absolute
  std::vector<std::string> user_addresses;  // calendar-user-address-set ("mailto:…"), when given
};

// From the session's base address: `.well-known/<service>` ("caldav", "carddav") when the base
// has no path of its own, then current-user-principal, then the principal's `home_ns`:`home_name`
// property. A server that answers neither gives BadAnswer with what is missing.
DavResult<Discovery> discover(const Session& s, std::string_view service, std::string_view home_ns,
                              std::string_view home_name);

// The members of a collection one level down with the properties of `prop_xml` (the inside of a
// <prop> element, namespaces declared on it: D for DAV:, C for CalDAV, CS for calendarserver.org,
// A for Apple's iCal, R for CardDAV).
DavResult<Multistatus> list_members(const Session& s, std::string_view collection, std::string_view prop_xml);

// A quoted-string ETag as servers differ in writing it: kept exactly, weak or strong.
std::string etag_of(std::string_view header);

// ---- what the two-way syncs of collections (CalDAV, CardDAV) share ----

// A collection's address ends with "/": hrefs of its members are resolved against it.
std::string as_collection(std::string url);
// The same resource, whatever trailing "/" either has.
bool same_resource(std::string_view a, std::string_view b);
// The name a resource of that UID is put under in a collection: letters, digits, "-", "_" and
// "." kept, any other byte percent-encoded; `extension` after (".ics", ".vcf").
std::string resource_name(std::string_view uid, std::string_view extension);

// What the server holds of one collection: its resources' ETags, and which of them went.
struct Listing {
  std::map<std::string, std::string> etags;  // href -> ETag, of what changed (or of everything)
  std::set<std::string> gone;                // hrefs deleted since the token
  bool whole = false;                        // every resource listed: what is not listed is gone
  std::optional<std::string> sync_token;
};
// What changed since `token` (a sync-collection report); without a token, or when the server no
// longer knows it, the whole listing and a fresh token.
DavResult<Listing> list_changes(const Session& s, std::string_view collection, const std::optional<std::string>& token);

// One resource of a multiget report: its href, its ETag and its data.
struct Fetched {
  std::string href;
  std::optional<std::string> etag;
  std::string data;
};
enum class DataKind { Calendar, AddressBook };
// The resources of `hrefs` in one calendar-multiget or addressbook-multiget report.
DavResult<std::vector<Fetched>> multiget(const Session& s, std::string_view collection,
                                         const std::vector<std::string>& hrefs, DataKind kind);

}  // namespace vx::dav
