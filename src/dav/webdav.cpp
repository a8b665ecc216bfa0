/*
 * Speaks WebDAV and its calendar and address book extensions on top of send. XML bodies go out
 * with a Session's credentials and limits, and 207 answers come back as Members with absolute
 * hrefs and the properties that were found. propfind and report are the two ways in for this;
 * discover, list_members, list_changes and multiget are built on them. get, put and remove handle
 * single resources and use ETags to make requests conditional. open_session builds a Session
 * without contacting the server, and no state is kept here between calls.
 */
#include "dav/webdav.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/try.hpp"

namespace vx::dav {

namespace {

using K = DavError::Kind;

// The prefixes that prop_xml may use in list_members without declaring them. Renaming one breaks
// the request bodies written with it.
constexpr std::string_view kNamespaces =
    R"(xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:CS="http://calendarserver.org/ns/" xmlns:A="http://apple.com/ns/ical/" xmlns:R="urn:ietf:params:xml:ns:carddav")";

int status_of_line(std::string_view line) {
  // "HTTP/1.1 200 OK"
  const std::size_t sp = line.find(' ');
  // In "HTTP/1.1 200 OK" the space is at 8 and the digits at 9 to 11, giving 200. "HTTP/1.1 20" is
  // one character short and gives 0, the value for an unreadable line.
  if (sp == std::string_view::npos || sp + 4 > line.size()) return 0;
  int v = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    v = v * 10 + (line[i] - '0');
  }
  return v;
}

// An href from an answer passes the same address rules as one typed by the user, so a member can
// fail with InvalidAddress as well as BadAnswer.
DavResult<std::string> absolute_href(const Url& base, std::string_view href) {
  auto u = resolve(base, href);
  if (!u) return std::unexpected(DavError::of(K::BadAnswer, "réponse du serveur illisible (adresse invalide)"));
  VX_TRY(Url checked, check_address(u->href()));
  return checked.href();
}

Request dav_request(const Session& s, std::string method, std::string_view url, std::string_view depth,
                    std::string body) {
  Request r;
  r.method = std::move(method);
  r.url = std::string(url);
  r.body = std::move(body);
  // An empty depth sends no Depth header at all; list_changes uses this for its sync-collection
  // report.
  if (!depth.empty()) r.headers.emplace_back("Depth", std::string(depth));
  r.headers.emplace_back("Content-Type", "application/xml; charset=utf-8");
  (void)s;
  return r;
}

// Only 207 carries a multistatus, so even a plain 200 becomes an error here. The base for hrefs is
// r.url, the address that answered after redirects, not the one asked for.
DavResult<Multistatus> multistatus_of(const Response& r, std::string_view what) {
  if (r.status != 207) return std::unexpected(status_error(r, what));
  return read_multistatus(r.body, r.url);
}

}  // namespace

// The pointer leads into props and holds only as long as the Member and that vector stay
// unchanged.
const xml::Element* Member::prop(std::string_view ns, std::string_view name) const {
  for (const auto& p : props) {
    if (p.ns == ns && p.name == name) return &p;
  }
  return nullptr;
}

std::optional<std::string> Member::text(std::string_view ns, std::string_view name) const {
  const xml::Element* p = prop(ns, name);
  if (!p) return std::nullopt;
  std::string t(vx::trim_white_space(p->text));
  // A property that is present but blank counts as absent, so callers need only one test.
  if (t.empty()) return std::nullopt;
  return t;
}

DavResult<Multistatus> read_multistatus(std::string_view body, std::string_view answered_at) {
  auto base = parse_url(answered_at);
  if (!base) return std::unexpected(DavError::of(K::BadAnswer, "réponse du serveur illisible (adresse)"));
  auto doc = xml::parse(body);
  if (!doc) return std::unexpected(DavError::of(K::BadAnswer, "réponse du serveur illisible : " + doc.error()));
  if (doc->ns != xml::kDav || doc->name != "multistatus") {
    return std::unexpected(DavError::of(K::BadAnswer, "réponse du serveur illisible (multistatus attendu)"));
  }
  Multistatus out;
  out.sync_token = doc->child_text(xml::kDav, "sync-token");
  for (xml::Element& response : doc->children) {
    if (response.ns != xml::kDav || response.name != "response") continue;
    const auto href = response.child_text(xml::kDav, "href");
    // A response without an href is skipped, but one whose href cannot be resolved or is refused
    // fails the whole reading.
    if (!href) continue;
    Member m;
    VX_TRY(m.href, absolute_href(*base, *href));
    // This is the status of the member itself, such as 404 for one removed since a sync token. It
    // stays unset when the response only has propstat parts, and list_changes depends on that
    // difference.
    if (auto st = response.child_text(xml::kDav, "status")) m.status = status_of_line(*st);
    for (xml::Element& propstat : response.children) {
      if (propstat.ns != xml::kDav || propstat.name != "propstat") continue;
      const auto st = propstat.child_text(xml::kDav, "status");
      // A propstat with no status is taken as found, while one with an unreadable status becomes 0
      // and is dropped by the next test.
      const int code = st ? status_of_line(*st) : 200;
      // Servers return the properties they lack as empty elements under a 404 propstat. Keeping
      // those would make prop report them as present.
      if (code < 200 || code > 299) continue;
      for (xml::Element& prop : propstat.children) {
        if (prop.ns != xml::kDav || prop.name != "prop") continue;
        // The parsed document is local to this call, so its elements can be moved out instead of
        // copied.
        for (xml::Element& p : prop.children) m.props.push_back(std::move(p));
      }
    }
    out.members.push_back(std::move(m));
  }
  return out;
}

DavResult<Session> open_session(std::string_view server, std::string_view user, std::string_view password) {
  VX_TRY(Url base, check_address(server));
  Session s;
  s.base = base.href();
  if (!user.empty() || !password.empty())
    s.credentials = Credentials{std::string(user), Secret(password), base.origin()};
  return s;
}

DavResult<Multistatus> propfind(const Session& s, std::string_view url, std::string_view depth, std::string body) {
  VX_TRY(Response r, send(dav_request(s, "PROPFIND", url, depth, std::move(body)), s.credentials, s.limits));
  return multistatus_of(r, "la collection");
}

DavResult<Multistatus> report(const Session& s, std::string_view url, std::string_view depth, std::string body) {
  VX_TRY(Response r, send(dav_request(s, "REPORT", url, depth, std::move(body)), s.credentials, s.limits));
  // A server rejects an outdated sync token by naming this condition in the body, often with a 403
  // that status_error would report as a wrong password. Catching it first gives list_changes the
  // Precondition it needs to start over.
  if ((r.status == 403 || r.status == 409 || r.status == 412) && r.body.find("valid-sync-token") != std::string::npos) {
    return std::unexpected(DavError::of(K::Precondition, "jeton de synchronisation périmé", r.status));
  }
  return multistatus_of(r, "la collection");
}

DavResult<Resource> get(const Session& s, std::string_view url, const std::optional<std::string>& if_none_match,
                        const std::optional<std::string>& if_modified_since) {
  Request r;
  r.url = std::string(url);
  if (if_none_match) r.headers.emplace_back("If-None-Match", *if_none_match);
  if (if_modified_since) r.headers.emplace_back("If-Modified-Since", *if_modified_since);
  VX_TRY(Response answer, send(std::move(r), s.credentials, s.limits));
  Resource out;
  if (auto e = answer.header("etag")) out.etag = etag_of(*e);
  out.last_modified = answer.header("last-modified");
  // Comes before the ok() test, because 304 is outside 2xx and would be returned as an error. The
  // validators are read earlier so that they are filled in here too.
  if (answer.status == 304) {
    out.not_modified = true;
    return out;
  }
  if (!answer.ok()) return std::unexpected(status_error(answer, "le fichier"));
  out.body = std::move(answer.body);
  return out;
}

DavResult<std::optional<std::string>> put(const Session& s, std::string_view url, std::string body,
                                          std::string_view content_type, const std::optional<std::string>& if_match) {
  Request r;
  r.method = "PUT";
  r.url = std::string(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::string(content_type));
  // With a known ETag the write succeeds only if the resource is unchanged. Without one,
  // "If-None-Match: *" asks the server to refuse when something already exists there, so a
  // creation does not replace it; both refusals arrive as 412.
  if (if_match) r.headers.emplace_back("If-Match", *if_match);
  else r.headers.emplace_back("If-None-Match", "*");
  VX_TRY(Response answer, send(std::move(r), s.credentials, s.limits));
  if (!answer.ok()) return std::unexpected(status_error(answer, "l'élément"));
  // Stays empty when the server names no ETag for what it stored, which is not a failure of the
  // write.
  std::optional<std::string> etag;
  if (auto e = answer.header("etag")) etag = etag_of(*e);
  return etag;
}

DavResult<void> remove(const Session& s, std::string_view url, const std::optional<std::string>& if_match) {
  Request r;
  r.method = "DELETE";
  r.url = std::string(url);
  if (if_match) r.headers.emplace_back("If-Match", *if_match);
  VX_TRY(Response answer, send(std::move(r), s.credentials, s.limits));
  // An element that is already gone counts as removed, so a repeated removal succeeds.
  if (answer.ok() || answer.status == 404 || answer.status == 410) return {};
  return std::unexpected(status_error(answer, "l'élément"));
}

DavResult<Multistatus> list_members(const Session& s, std::string_view collection, std::string_view prop_xml) {
  // prop_xml goes in unescaped and must be well-formed. At depth 1 the answer normally includes
  // the collection itself, which the caller has to skip.
  std::string body =
      fmt::format(R"(<?xml version="1.0" encoding="utf-8"?><D:propfind {}><D:prop>{}</D:prop></D:propfind>)",
                  kNamespaces, prop_xml);
  return propfind(s, collection, "1", std::move(body));
}

DavResult<Discovery> discover(const Session& s, std::string_view service, std::string_view home_ns,
                              std::string_view home_name) {
  VX_TRY(Url base, check_address(s.base));
  std::vector<std::string> starts;
  // A bare server address is looked up at its well-known place first (which redirects to the
  // context path), then at its root.
  if (base.path.empty() || base.path == "/") starts.push_back(base.origin() + "/.well-known/" + std::string(service));
  starts.push_back(base.href());
  const std::string principal_body = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><D:propfind {}><D:prop><D:current-user-principal/></D:prop></D:propfind>)",
      kNamespaces);
  std::optional<std::string> principal;
  std::optional<DavError> last;
  for (const auto& start : starts) {
    auto found = propfind(s, start, "0", principal_body);
    if (!found) {
      // The other starting points would get the same credentials, so a refusal ends the search.
      // Other failures are kept in last and reported only if no start yields a principal.
      if (found.error().kind == K::Unauthorized) return std::unexpected(found.error());
      last = found.error();
      continue;
    }
    for (const Member& m : found->members) {
      const xml::Element* p = m.prop(xml::kDav, "current-user-principal");
      if (!p) continue;
      if (auto href = p->child_text(xml::kDav, "href")) {
        // A relative principal href is resolved against the member that carried it.
        auto from = parse_url(m.href);
        if (!from) continue;
        VX_TRY(std::string abs, absolute_href(*from, *href));
        principal = std::move(abs);
        break;
      }
    }
    if (principal) break;
  }
  if (!principal) {
    if (last) return std::unexpected(*last);
    return std::unexpected(DavError::of(K::BadAnswer, "le serveur n'indique pas le compte (current-user-principal)"));
  }
  const std::string home_body = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><D:propfind {} xmlns:H="{}"><D:prop><H:{}/><C:calendar-user-address-set/></D:prop></D:propfind>)",
      kNamespaces, xml::escape(home_ns), home_name);
  // The principal found above is asked where its collections are; a failure here is final, as
  // there is no other place to try.
  VX_TRY(Multistatus home, propfind(s, *principal, "0", home_body));
  Discovery out;
  out.principal = *principal;
  for (const Member& m : home.members) {
    // If several members name a home set, the last one is kept.
    if (const xml::Element* p = m.prop(home_ns, home_name)) {
      if (auto href = p->child_text(xml::kDav, "href")) {
        auto from = parse_url(m.href);
        if (!from) continue;
        VX_TRY(std::string abs, absolute_href(*from, *href));
        out.home_set = std::move(abs);
      }
    }
    // Requested for address books as well, and optional: the list may stay empty, whereas a
    // missing home set is an error.
    if (const xml::Element* a = m.prop(xml::kCalDav, "calendar-user-address-set")) {
      for (const xml::Element* h : a->all(xml::kDav, "href"))
        out.user_addresses.emplace_back(vx::trim_white_space(h->text));
    }
  }
  if (out.home_set.empty()) {
    return std::unexpected(
        DavError::of(K::BadAnswer, fmt::format("le serveur n'indique pas où sont les collections ({})", home_name)));
  }
  return out;
}

// Quotes and a W/ prefix are kept, so the value can be sent back as it is in If-Match or
// If-None-Match.
std::string etag_of(std::string_view header) { return std::string(vx::trim_white_space(header)); }

// The final slash matters to resolve: "x.ics" against /cal gives /x.ics, but against /cal/ gives
// /cal/x.ics.
std::string as_collection(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

bool same_resource(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  return strip(a) == strip(b);
}

std::string resource_name(std::string_view uid, std::string_view extension) {
  std::string out;
  for (char ch : uid) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                       ch == '_' || ch == '.';
    // Works byte by byte, so "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9". A slash in the uid
    // therefore cannot add a path segment. The cast keeps bytes above 7F from being formatted as
    // negative numbers.
    out += plain ? std::string(1, ch) : fmt::format("%{:02X}", static_cast<unsigned char>(ch));
  }
  return out + std::string(extension);
}

DavResult<Listing> list_changes(const Session& s, std::string_view collection,
                                const std::optional<std::string>& token) {
  const std::string url(collection);
  if (token) {
    const std::string body = fmt::format(
        R"(<?xml version="1.0" encoding="utf-8"?><D:sync-collection xmlns:D="DAV:"><D:sync-token>{}</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>)",
        xml::escape(*token));
    auto changed = report(s, url, "", body);
    if (changed) {
      Listing l;
      l.sync_token = changed->sync_token;
      for (const Member& m : changed->members) {
        if (same_resource(m.href, url)) continue;
        // A 404 on the member means it was removed. Otherwise it is new or changed, and one that
        // comes without an ETag is left out of the listing.
        if (m.status && *m.status == 404) l.gone.insert(m.href);
        else if (auto e = m.text(xml::kDav, "getetag")) l.etags[m.href] = etag_of(*e);
      }
      return l;
    }
    // Only a refused token leads on to the whole listing; a network or access failure is returned
    // as it is.
    if (changed.error().kind != K::Precondition) return std::unexpected(changed.error());
  }
  // The whole listing, and a fresh token to start from.
  Listing l;
  // Tells the caller that etags is the full set. gone stays empty on this path, so a removal shows
  // only as an href that is no longer listed.
  l.whole = true;
  // The token is read before the members: a change made between the two requests is then reported
  // again next time, whereas the reverse order could miss it.
  auto state = propfind(
      s, url, "0",
      R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:sync-token/></D:prop></D:propfind>)");
  // A server without sync tokens is not an error: sync_token stays empty, and a later call made
  // without a token lists everything again.
  if (state) {
    for (const Member& m : state->members) {
      if (auto t = m.text(xml::kDav, "sync-token")) l.sync_token = t;
    }
  }
  auto all = list_members(s, url, "<D:getetag/><D:resourcetype/>");
  VX_CHECK(all);
  for (const Member& m : all->members) {
    if (same_resource(m.href, url)) continue;
    const xml::Element* type = m.prop(xml::kDav, "resourcetype");
    if (type && !type->children.empty()) continue;  // a sub-collection
    if (auto e = m.text(xml::kDav, "getetag")) l.etags[m.href] = etag_of(*e);
  }
  return l;
}

DavResult<std::vector<Fetched>> multiget(const Session& s, std::string_view collection,
                                         const std::vector<std::string>& hrefs, DataKind kind) {
  const bool calendar = kind == DataKind::Calendar;
  const std::string_view report_name = calendar ? "calendar-multiget" : "addressbook-multiget";
  const std::string_view data_name = calendar ? "calendar-data" : "address-data";
  const std::string_view ns = calendar ? xml::kCalDav : xml::kCardDav;
  std::string body = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><M:{0} xmlns:D="DAV:" xmlns:M="{1}"><D:prop><D:getetag/><M:{2}/></D:prop>)",
      report_name, ns, data_name);
  for (const auto& h : hrefs) {
    auto u = parse_url(h);
    body += "<D:href>" + xml::escape(u ? u->path : h) + "</D:href>";
  }
  body += fmt::format("</M:{}>", report_name);
  VX_TRY(auto got, report(s, std::string(collection), "1", std::move(body)));
  std::vector<Fetched> out;
  for (Member& m : got.members) {
    const xml::Element* data = m.prop(ns, data_name);
    // Members without data, such as those the server no longer has, are left out. The result may
    // be shorter than hrefs and follows the server's order, so entries must be matched by href,
    // not by position.
    if (!data) continue;
    Fetched f;
    f.href = m.href;
    if (auto e = m.text(xml::kDav, "getetag")) f.etag = etag_of(*e);
    f.data = data->text;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vx::dav
