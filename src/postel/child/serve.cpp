// The child's side of the mail exchanges: one request in, one answer out (see mail_child.hpp).

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "platform/child_process.hpp"
#include "platform/child_sandbox.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/child/protocol.hpp"
#include "postel/errors.hpp"
#include "postel/imap/imap_client.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/dial.hpp"
#include "postel/net/tls_stream.hpp"
#include "postel/records.hpp"
#include "postel/smtp/smtp_client.hpp"

// libetpan's own reference to the SASL library it uses for AUTH (platform/libraries/etpan.cpp).
extern "C" void mailsasl_ref(void);

namespace vx::postel {
namespace {

using Clock = std::chrono::steady_clock;

PostelError imap_failure(std::string m) { return {PostelError::Kind::Imap, std::move(m)}; }

// What the helper keeps between the requests of its account: the logged-in session.
struct Kept {
  std::optional<ImapSession> session;
  bool used = false;  // a request already ran: the next ones get no sockets, no password
};

// A request that found the session gone before any byte went to the server: the application may
// run it again in a new helper.
struct Stale {};

std::uint32_t u32(const Json& args, const char* key, std::uint32_t fallback = 0) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return fallback;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}
std::int64_t i64(const Json& args, const char* key, std::int64_t fallback = 0) {
  auto it = args.find(key);
  return it != args.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}
std::string text(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// The UIDs of `key`, ascending, without repeats; at most `cap`.
std::vector<std::uint32_t> uids_of(const Json& args, const char* key, std::size_t cap = 100000) {
  std::vector<std::uint32_t> out;
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (out.size() >= cap) break;
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > 0 && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
      out.push_back(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Json mailbox_json(const Mailbox& m) { return Json{{"name", m.name}, {"email", m.address}}; }
Json mailboxes_json(const std::vector<Mailbox>& list) {
  Json out = Json::array();
  for (const auto& m : list) out.push_back(mailbox_json(m));
  return out;
}

Json header_json(const ImapHeader& h) {
  const HeaderInfo info = parse_header_fields(h.header);
  Json refs = Json::array();
  for (const auto& r : info.references) refs.push_back(r);
  return Json{{"uid", h.uid},
              {"flags", h.flags},
              {"date", h.internal_date != 0 ? h.internal_date : info.date},
              {"size", h.size},
              {"subject", info.subject},
              {"from", mailbox_json(info.from)},
              {"to", mailboxes_json(info.to)},
              {"cc", mailboxes_json(info.cc)},
              {"replyTo", mailboxes_json(info.reply_to)},
              {"messageId", info.message_id},
              {"inReplyTo", info.in_reply_to},
              {"references", std::move(refs)},
              {"mixed", info.mixed}};
}

// The folder selected for the request (again when another one was selected, or always with
// `fresh` for the state it reports).
Result<ImapFolderState> ensure_selected(ImapSession& s, const std::string& folder, bool fresh = false) {
  if (!fresh && s.selected() == folder) return ImapFolderState{};
  return select_folder(s, folder);
}

// Headers of `uids` in batches of 500.
Result<Json> headers_json(ImapSession& s, const std::vector<std::uint32_t>& uids) {
  Json out = Json::array();
  for (std::size_t i = 0; i < uids.size(); i += 500) {
    const std::vector<std::uint32_t> part(uids.begin() + static_cast<std::ptrdiff_t>(i),
                                          uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), i + 500)));
    VX_TRY(auto headers, fetch_headers(s, part));
    for (const auto& h : headers) out.push_back(header_json(h));
  }
  return out;
}

// One step of a folder's synchronisation (see mail_child.hpp, MailOp::Sync): the messages of the
// server above the range the application holds, newest first, else those below it; the flags of
// the range, changed since the last step when the server keeps MODSEQs; the UIDs still there.
Result<Json> sync_step(ImapSession& s, const Json& a, Clock::time_point until) {
  const std::string folder = text(a, "folder");
  VX_TRY(ImapFolderState st, ensure_selected(s, folder, true));
  const std::uint32_t known_validity = u32(a, "uidvalidity");
  const bool reset = known_validity == 0 || known_validity != st.uidvalidity;
  std::uint32_t low = reset ? 0 : u32(a, "low");
  std::uint32_t high = reset ? 0 : u32(a, "high");
  bool complete = !reset && a.value("complete", false);
  const std::uint64_t modseq = reset ? 0 : static_cast<std::uint64_t>(i64(a, "modseq"));
  const std::size_t batch = std::clamp<std::size_t>(u32(a, "batch", 1000), 1, 5000);
  // The folder's UIDs by its messages, never by its UIDNEXT (which a server may set anywhere).
  VX_TRY(std::vector<std::uint32_t> all, folder_uids(s, st.exists));
  if (Clock::now() > until) return std::unexpected(imap_failure("Connection Lost: operation timed out"));
  std::vector<std::uint32_t> newer, fetch;
  for (auto u : all) {
    if (u > high) newer.push_back(u);
  }
  if (!newer.empty()) {
    const std::size_t take = std::min(batch, newer.size());
    fetch.assign(newer.end() - static_cast<std::ptrdiff_t>(take), newer.end());
    if (newer.size() > batch) {
      // A gap under the newest: the range starts again above it, the rest comes from below.
      low = fetch.front() - 1;
      complete = false;
    }
    if (high == 0 && newer.size() <= batch) complete = true;
    high = newer.back();
  } else if (!complete) {
    std::vector<std::uint32_t> below;
    for (auto u : all) {
      if (u <= low) below.push_back(u);
    }
    const std::size_t take = std::min(batch, below.size());
    fetch.assign(below.end() - static_cast<std::ptrdiff_t>(take), below.end());
    complete = below.size() <= batch;
    low = complete ? 0 : fetch.front() - 1;
  }
  if (all.empty()) low = 0, complete = true;
  VX_TRY(Json headers, headers_json(s, fetch));
  // The range's flags, for the messages held already.
  std::vector<std::uint32_t> present;
  for (auto u : all) {
    if (u > low && u <= high) present.push_back(u);
  }
  Json flags = Json::array();
  if (!reset && !present.empty()) {
    const bool changes_only = modseq != 0 && st.highest_modseq != 0;
    VX_TRY(auto changed, fetch_flags(s, low + 1, high, present.size(), changes_only ? modseq : 0));
    for (const auto& f : changed) {
      if (!std::binary_search(fetch.begin(), fetch.end(), f.uid)) flags.push_back(Json::array({f.uid, f.flags}));
    }
  }
  // Whether the new messages, and those the application asks about, hold a file: read from
  // their structure, last, so that a structure the screen refuses costs this step nothing else.
  std::vector<std::uint32_t> asked = fetch;
  for (auto u : uids_of(a, "structures", kSyncStructures)) {
    if (std::binary_search(present.begin(), present.end(), u)) asked.push_back(u);
  }
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  Json files = Json::array();
  Json unknown = Json::array();
  bool failed = false;
  for (std::size_t i = 0; i < asked.size(); i += 500) {
    const std::vector<std::uint32_t> part(asked.begin() + static_cast<std::ptrdiff_t>(i),
                                          asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), i + 500)));
    if (!failed) {
      if (auto known = fetch_files_known(s, part)) {
        for (auto [uid, has] : *known) files.push_back(Json::array({uid, has}));
        continue;
      }
      failed = true;
    }
    // Left as guessed from their Content-Type, and not asked again.
    for (auto u : part) unknown.push_back(u);
  }
  return Json{{"uidvalidity", st.uidvalidity},
              {"reset", reset},
              {"exists", st.exists},
              {"modseq", st.highest_modseq},
              {"low", low},
              {"high", high},
              {"complete", complete},
              {"headers", std::move(headers)},
              {"flags", std::move(flags)},
              {"files", std::move(files)},
              {"filesUnknown", std::move(unknown)},
              {"present", uid_set_text(present)}};
}

Result<Json> folders_json(ImapSession& s) {
  VX_TRY(auto folders, list_folders(s));
  Json out = Json::array();
  for (const auto& f : folders) {
    out.push_back(Json{{"name", f.name},
                       {"delimiter", f.delimiter},
                       {"flags", f.flags},
                       {"selectable", f.selectable},
                       {"messages", f.messages},
                       {"unseen", f.unseen}});
  }
  return out;
}

// A part's decoded size from its size as sent (base64: 57 bytes in each line of 78).
std::uint64_t decoded_size(const ImapPart& p) {
  if (p.encoding != "base64") return p.size;
  return static_cast<std::uint64_t>(p.size) / 78 * 57 + static_cast<std::uint64_t>(p.size) % 78 * 3 / 4;
}

// A message too large to fetch whole (mail_child.hpp, kMaxWholeMessageBytes): its structure, then
// in one more command its text and HTML parts (their first kMaxLargeTextBytes) and its other
// parts while they add up to kMaxAttachmentBytes, each read with its own header; the others are
// described and marked too large. None when the server has no such message.
Result<std::optional<Json>> large_body_json(ImapSession& s, std::uint32_t uid) {
  VX_TRY(auto structure, fetch_structure(s, uid));
  if (!structure) return std::optional<Json>{};
  const ImapPart* text = nullptr;
  const ImapPart* html = nullptr;
  for (const auto& p : structure->parts) {
    if (p.disposition == "attachment") continue;
    if (text == nullptr && p.type == "text/plain") text = &p;
    if (html == nullptr && p.type == "text/html") html = &p;
  }
  std::vector<std::pair<std::string, std::uint32_t>> wanted;
  std::set<std::string> whole;
  std::uint64_t left = kMaxAttachmentBytes;
  for (const auto& p : structure->parts) {
    if (&p == text || &p == html) {
      wanted.emplace_back(p.section,
                          static_cast<std::uint32_t>(std::clamp<std::size_t>(p.size, 1, kMaxLargeTextBytes)));
    } else if (p.size <= left) {
      left -= p.size;
      whole.insert(p.section);
      wanted.emplace_back(p.section, std::max<std::uint32_t>(p.size, 1));
    }
  }
  VX_TRY(auto sections, fetch_sections(s, uid, structure->single, wanted));
  std::string body_text, body_html;
  Json files = Json::array();
  for (const auto& p : structure->parts) {
    const auto got = sections.find(p.section);
    MessageContent c;
    if (got != sections.end()) {
      c = parse_message_content("MIME-Version: 1.0\r\n" + got->second.header + got->second.body);
      std::string().swap(got->second.body);
    }
    if (&p == text || &p == html) {
      std::string& into = &p == text ? body_text : body_html;
      into = &p == text ? std::move(c.text) : std::move(c.html);
      if (p.size > kMaxLargeTextBytes) {
        const std::string cut =
            fmt::format("[…] (texte coupé : l'application en garde les {} premiers Mio)", kMaxLargeTextBytes >> 20);
        into += &p == text ? "\n\n" + cut : "<p>" + cut + "</p>";
      }
      continue;
    }
    Json file{{"name", p.name}, {"contentType", p.type}, {"contentId", p.content_id}, {"inline", false}, {"data", ""}};
    if (whole.contains(p.section) && got != sections.end()) {
      // A leaf read alone is its own attachment; a text one not marked as such reads as text.
      if (!c.attachments.empty()) {
        file["name"] = c.attachments[0].name.empty() ? p.name : c.attachments[0].name;
        file["inline"] = c.attachments[0].inline_part;
        file["data"] = to_base64(c.attachments[0].data);
      } else {
        file["data"] = to_base64(c.text.empty() ? c.html : c.text);
      }
    } else {
      file["tooLarge"] = true;
      file["size"] = decoded_size(p);
    }
    files.push_back(std::move(file));
  }
  return Json{{"uid", uid},
              {"flags", structure->flags},
              {"text", std::move(body_text)},
              {"html", std::move(body_html)},
              {"attachments", std::move(files)}};
}

Result<Json> bodies_json(ImapSession& s, const Json& a) {
  VX_CHECK(ensure_selected(s, text(a, "folder")));
  auto uids = uids_of(a, "uids", 200);
  std::vector<std::uint32_t> large;
  for (std::uint32_t u : uids_of(a, "large", 200)) {
    if (std::binary_search(uids.begin(), uids.end(), u)) large.push_back(u);
  }
  std::erase_if(uids, [&](std::uint32_t u) { return std::binary_search(large.begin(), large.end(), u); });
  VX_TRY(auto messages, fetch_messages(s, uids));
  Json out = Json::array();
  for (std::uint32_t uid : large) {
    VX_TRY(auto one, large_body_json(s, uid));
    if (one) out.push_back(std::move(*one));
  }
  for (auto& m : messages) {
    MessageContent c = parse_message_content(m.raw);
    std::string().swap(m.raw);
    Json files = Json::array();
    for (auto& f : c.attachments) {
      files.push_back(Json{{"name", f.name},
                           {"contentType", f.content_type},
                           {"contentId", f.content_id},
                           {"inline", f.inline_part},
                           {"data", to_base64(f.data)}});
      std::string().swap(f.data);
    }
    out.push_back(Json{{"uid", m.uid},
                       {"flags", m.flags},
                       {"text", std::move(c.text)},
                       {"html", std::move(c.html)},
                       {"attachments", std::move(files)}});
  }
  if (a.value("markSeen", false)) {
    uids.insert(uids.end(), large.begin(), large.end());
    std::sort(uids.begin(), uids.end());
    VX_CHECK(store_flags(s, uids, kFlagSeen, 0));
  }
  return out;
}

// The message a request describes, built (for a draft's APPEND or a send).
Result<Composed> composed_of(const Json& c, PostelError::Kind kind) {
  auto fail = [kind](std::string m) { return std::unexpected(PostelError{kind, std::move(m)}); };
  if (!c.is_object()) return fail("compose: no message");
  ComposeSpec spec;
  auto list = [&](const char* key) {
    std::vector<std::string> out;
    if (auto it = c.find(key); it != c.end() && it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) out.push_back(v.get<std::string>());
      }
    }
    return out;
  };
  const Json& from = c.value("from", Json::object());
  spec.from = {from.value("name", ""), from.value("email", "")};
  spec.to = list("to");
  spec.cc = list("cc");
  spec.bcc = list("bcc");
  spec.reply_to = text(c, "replyTo");
  spec.subject = text(c, "subject");
  spec.body = text(c, "body");
  spec.html = text(c, "html");
  spec.in_reply_to = text(c, "inReplyTo");
  spec.references = list("references");
  spec.message_id = text(c, "messageId");
  spec.now_epoch_ms = i64(c, "now");
  std::size_t total = 0;
  if (auto it = c.find("files"); it != c.end() && it->is_array()) {
    for (const auto& f : *it) {
      auto data = from_base64(f.value("data", ""));
      if (!data) return fail("attachment: not base64");
      total += data->size();
      if (total > kMaxAttachmentBytes) return fail("attachments larger than 25 MiB");
      spec.files.push_back(
          {f.value("name", ""), f.value("contentType", ""), std::move(*data), f.value("contentId", "")});
    }
  }
  auto built = compose_message(spec);
  if (!built) return fail(built.error());
  return std::move(*built);
}

Result<Json> append_json(ImapSession& s, const Json& a) {
  const std::string folder = text(a, "folder");
  if (a.value("create", false)) VX_CHECK(create_folder(s, folder));
  std::string message;
  if (auto it = a.find("compose"); it != a.end()) {
    VX_TRY(Composed built, composed_of(*it, PostelError::Kind::Imap));
    message = std::move(built.copy);
  } else {
    message = text(a, "message");
  }
  VX_TRY(auto appended, append_message(s, folder, i64(a, "flags"), message));
  // A draft saved again: the version before goes.
  if (const auto replaced = uids_of(a, "replace", 1); !replaced.empty()) {
    VX_CHECK(ensure_selected(s, folder));
    VX_CHECK(store_flags(s, replaced, kFlagDeleted, 0));
    VX_CHECK(expunge_messages(s, replaced));
  }
  return Json{{"uidvalidity", appended.first}, {"uid", appended.second}};
}

// Messages as the server holds them (BODY.PEEK[]), base64: at most kMaxRawMessages, and as many
// bytes as the answer takes.
Result<Json> raw_json(ImapSession& s, const Json& a) {
  VX_CHECK(ensure_selected(s, text(a, "folder")));
  VX_TRY(auto messages, fetch_messages(s, uids_of(a, "uids", kMaxRawMessages)));
  Json out = Json::array();
  for (auto& m : messages) {
    out.push_back(Json{{"uid", m.uid}, {"flags", m.flags}, {"raw", to_base64(m.raw)}});
    std::string().swap(m.raw);
  }
  return out;
}

// Messages appended in order (base64 "raw", "flags", "date" in epoch milliseconds), the folder
// made first when asked; stops starting new ones once `until` has passed. How many went, and
// their UIDs when the server says.
Result<Json> import_json(ImapSession& s, const Json& a, Clock::time_point until) {
  const std::string folder = text(a, "folder");
  if (folder.empty()) return std::unexpected(imap_failure("import: no folder"));
  if (a.value("create", false)) VX_CHECK(create_folder(s, folder));
  Json uids = Json::array();
  std::size_t done = 0;
  if (auto it = a.find("messages"); it != a.end() && it->is_array()) {
    for (const auto& m : *it) {
      if (done >= kMaxRawMessages || Clock::now() > until) break;
      auto raw = m.is_object() ? from_base64(m.value("raw", "")) : std::nullopt;
      if (!raw) return std::unexpected(imap_failure("import: message not base64"));
      VX_TRY(auto appended, append_message(s, folder, i64(m, "flags") & 63, *raw, i64(m, "date")));
      uids.push_back(appended.second);
      ++done;
    }
  }
  return Json{{"done", done}, {"uids", std::move(uids)}};
}

Result<Json> imap_request(Kept& kept, const MailRequest& req, Clock::time_point until) {
  ImapSession& s = *kept.session;
  const Json& a = req.args;
  switch (req.op) {
    case MailOp::Test: VX_CHECK(inbox_selected(s)); return Json(nullptr);
    case MailOp::Fetch: {
      VX_TRY(std::uint32_t exists, inbox_selected(s));
      if (exists == 0) return Json::array();
      VX_TRY(auto list, fetch_summaries(s, newest_sequence_set(exists, req.limit)));
      sort_summaries_newest_first(list);
      return encode_json(list);
    }
    case MailOp::FetchBody: {
      VX_CHECK(inbox_selected(s));
      VX_TRY(std::string raw, fetch_raw_message(s, req.uid));
      MailBody body{req.uid, raw.empty() ? std::string() : readable_body(raw)};
      std::string().swap(raw);
      return encode_json(body);
    }
    case MailOp::Folders: return folders_json(s);
    case MailOp::Sync: return sync_step(s, a, until);
    case MailOp::Bodies: return bodies_json(s, a);
    case MailOp::Flags:
      VX_CHECK(ensure_selected(s, text(a, "folder")));
      VX_CHECK(store_flags(s, uids_of(a, "uids"), i64(a, "add"), i64(a, "remove")));
      return Json(nullptr);
    case MailOp::Move: {
      VX_CHECK(ensure_selected(s, text(a, "folder")));
      VX_TRY(ImapCopied moved, move_messages(s, uids_of(a, "uids"), text(a, "to")));
      Json pairs = Json::array();
      for (auto [from, to] : moved.uids) pairs.push_back(Json::array({from, to}));
      return Json{{"uidvalidity", moved.uidvalidity}, {"uids", std::move(pairs)}};
    }
    case MailOp::Expunge: {
      VX_CHECK(ensure_selected(s, text(a, "folder")));
      const auto uids = uids_of(a, "uids");
      VX_CHECK(store_flags(s, uids, kFlagDeleted, 0));
      VX_TRY(bool gone, expunge_messages(s, uids));
      return Json{{"expunged", gone}};
    }
    case MailOp::Append: return append_json(s, a);
    case MailOp::Raw: return raw_json(s, a);
    case MailOp::Import: return import_json(s, a, until);
    case MailOp::Search: {
      VX_CHECK(ensure_selected(s, text(a, "folder")));
      VX_TRY(auto found, search_text(s, text(a, "text"), std::clamp<std::size_t>(u32(a, "limit", 200), 1, 1000)));
      VX_TRY(Json headers, headers_json(s, found));
      return Json{{"uids", found}, {"headers", std::move(headers)}};
    }
    default: return std::unexpected(PostelError::internal("unknown mail request"));
  }
}

Result<Json> smtp_request(const MailRequest& req, std::string_view password) {
  switch (req.op) {
    case MailOp::Send: {
      auto sent = send_postel_mail(req.account, password, req.to, req.subject, req.body);
      VX_CHECK(sent);
      return Json(nullptr);
    }
    case MailOp::TestSmtp: {
      auto tested = test_smtp_login(req.account, password);
      VX_CHECK(tested);
      return Json(nullptr);
    }
    case MailOp::SendMessage: {
      VX_TRY(Composed built, composed_of(req.args.value("compose", Json()), PostelError::Kind::Smtp));
      auto sent = deliver_message(req.account, password, built.envelope, std::move(built.message));
      VX_CHECK(sent);
      return Json{{"copy", std::move(built.copy)}};
    }
    default: return std::unexpected(PostelError::internal("unknown mail request"));
  }
}

// Runs the request: an SMTP exchange of its own, or an IMAP one on the helper's session (opened
// by the first request). Stale when a later request finds the session gone before it sends
// anything.
std::variant<Result<Json>, Stale> run(Kept& kept, const MailRequest& req, std::string_view password) {
  if (is_smtp(req.op)) return smtp_request(req, password);
  const auto step = network_timeout();
  const bool connect = !kept.used;
  const auto until = Clock::now() + kLongRequestSteps * step;
  if (kept.used) {
    if (!kept.session || !kept.session->alive()) return Stale{};
  } else {
    auto opened = open_imap_session(req.account, password);
    if (!opened) return Result<Json>(std::unexpected(std::move(opened.error())));
    kept.session.emplace(std::move(*opened));
  }
  kept.used = true;
  (void)connect;
  Result<Json> out = imap_request(kept, req, until);
  if (!out) {
    // A failed session is closed without LOGOUT.
    kept.session.reset();
  } else if (!req.keep) {
    imap_logout(*kept.session);
    kept.session.reset();
  }
  return out;
}

// The folders whose files the child may still read in its sandbox: the character-set modules
// GMime's conversions load, the trust store's (its hashed folder is read certificate by
// certificate), SASL's mechanisms.
std::vector<std::string> readable_trees() {
  std::vector<std::string> out = {"/usr/lib/x86_64-linux-gnu/gconv",
                                  "/usr/lib64/gconv",
                                  "/usr/lib/gconv",
                                  "/usr/lib/x86_64-linux-gnu/sasl2",
                                  "/usr/lib/sasl2",
                                  "/etc/ssl",
                                  "/usr/lib/ssl",
                                  "/usr/share/ca-certificates",
                                  "/etc/pki"};
  for (const char* name : {"GCONV_PATH", "SSL_CERT_DIR"}) {
    const char* v = std::getenv(name);
    for (std::string_view rest = v != nullptr ? v : ""; !rest.empty();) {
      const auto colon = rest.find(':');
      if (colon != 0) out.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return out;
}

// What the exchange needs of the file system is opened before a server's first byte (the mail
// libraries, libsodium and SASL's mechanisms loaded, GMime set up, the trust store read), then the
// child gives up the rest (platform/child_sandbox.hpp): no socket of its own, no program, no
// process, no file changed; files read only beneath readable_trees() where the kernel has
// Landlock, and none opened at all where it has not.
Expected<void, std::string> enter_mail_sandbox() {
  // libsodium is opened by its first call (platform/libraries); its functions wipe and hash after
  // this point, where the library's folder can no longer be read.
  if (sodium_init() < 0) return std::unexpected("libsodium indisponible");
  mailsasl_ref();
  prepare_mime();
  prepare_tls();
  platform::SandboxPolicy policy;
  policy.read_trees = readable_trees();
  VX_TRY(const platform::SandboxApplied applied, platform::enter_sandbox(policy));
  if (applied.landlock_abi == 0) VX_CHECK(platform::forbid_file_opens());
  return {};
}

#ifdef VALTRIX_TEST_SEAMS
// A test names in VALTRIX_TEST_MAIL_PROBE a file for the child to open once in its sandbox: the
// child answers what opening it, and making a socket, gave, and does nothing else.
std::optional<std::string> probe_answer() {
  const char* path = std::getenv("VALTRIX_TEST_MAIL_PROBE");
  if (path == nullptr) return std::nullopt;
  auto outcome = [](int rc) { return rc >= 0 ? std::string("ok") : std::string(std::strerror(errno)); };
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  const std::string opened = outcome(fd);
  if (fd >= 0) ::close(fd);
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string made = outcome(sock);
  if (sock >= 0) ::close(sock);
  return write_json(Json{{"probe", {{"open", opened}, {"socket", made}}}});
}
#endif

// The descriptors 3, 4, ... the parent handed over, one per address dialed without a failure;
// one that is not a socket is left out (the request is then refused).
std::vector<int> handed_sockets(const std::vector<std::string>& failures) {
  std::vector<int> fds;
  const auto n = std::count(failures.begin(), failures.end(), std::string());
  for (int fd = 3; fd < 3 + n && fds.size() <= kMaxDialedAddresses; ++fd) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) fds.push_back(fd);
  }
  return fds;
}

// A server's text repeated in a failure, cut (at a character's start) so that any failure fits
// its answer.
PostelError shortened(PostelError e) {
  if (e.message.size() > kMaxFailureText) {
    std::size_t n = kMaxFailureText;
    while (n > 0 && (static_cast<unsigned char>(e.message[n]) & 0xC0) == 0x80) --n;
    e.message.resize(n);
    e.message += "…";
  }
  return e;
}

// The answer frame's payload, within max_mail_answer(op) bytes as written. `keep`: the helper's
// session may serve another request.
std::string answer_text(MailOp op, Result<Json> result, bool keep) {
  std::string text;
  {
    Json answer = Json::object();
    if (result) {
      answer["ok"] = std::move(*result);
      // Said only by a helper that stays for the next request.
      if (keep) answer["keep"] = true;
    } else {
      answer["err"] = to_ipc(shortened(std::move(result.error())));
    }
    text = write_json(answer);
  }
  if (text.size() <= max_mail_answer(op)) return text;
  std::string().swap(text);
  const PostelError too_large{is_smtp(op) ? PostelError::Kind::Smtp : PostelError::Kind::Imap,
                              fmt::format("answer larger than {} bytes once written", max_mail_answer(op))};
  return write_json(Json{{"err", to_ipc(too_large)}});
}

constexpr std::string_view kStaleAnswer = R"({"stale":true})";

}  // namespace

int serve_mail_request(int in, int out) {
  // A server that closes its end must cost a write error, not this process.
  ::signal(SIGPIPE, SIG_IGN);
  MailOp op = MailOp::Test;
  Kept kept;
  bool sandboxed = false;
  try {
    for (;;) {
      platform::FrameReader reader(kMaxMailRequestBytes);
      std::vector<int> fds;
      auto request = reader.next_from_fd(in, sandboxed ? nullptr : &fds);
      // The application closed the channel: the kept session ends.
      if (!request) {
        if (kept.session && kept.session->alive()) imap_logout(*kept.session);
        return reader.failure() == platform::FrameReader::Failure::EndOfStream ? 0 : 3;
      }
      if (request->tag != 'R') return 3;
      auto split = split_mail_input(request->payload);
      wipe_string(request->payload);
      if (!split) return 3;
      op = split->request.op;
      if (!sandboxed) {
        set_network_timeout(split->timeout);
        // The sockets the parent began connecting to the server: descriptors 3, 4, ..., one for
        // each address the request names without a failure (or handed with the request).
        std::vector<int> handed = handed_sockets(split->dial_failures);
        handed.insert(handed.end(), fds.begin(), fds.end());
        auto dialing = Dialing::rebuild(std::move(handed), split->dial_failures);
        if (!dialing) return 3;
        hand_dialing(std::move(*dialing));
        // Without its sandbox the child reads no byte of a server. (The sandbox wants this thread
        // alone: any other starts after it.)
        if (auto entered = enter_mail_sandbox(); !entered) {
          const PostelError e{is_smtp(op) ? PostelError::Kind::Smtp : PostelError::Kind::Imap,
                              "sandbox: " + entered.error()};
          return platform::write_frame(out, 'A', write_json(Json{{"err", to_ipc(e)}})) ? 0 : 3;
        }
        sandboxed = true;
#ifdef VALTRIX_TEST_SEAMS
        if (auto probe = probe_answer()) return platform::write_frame(out, 'A', *probe) ? 0 : 3;
#endif
      }
      auto outcome = run(kept, split->request, split->password);
      wipe_string(split->password);
      if (std::holds_alternative<Stale>(outcome)) {
        if (!platform::write_frame(out, 'A', kStaleAnswer)) return 3;
        return 0;
      }
      const bool keep = split->request.keep && kept.session.has_value();
      if (!platform::write_frame(out, 'A', answer_text(op, std::move(std::get<Result<Json>>(outcome)), keep))) return 3;
      if (!keep) return 0;
    }
  } catch (const std::bad_alloc&) {
    // Written without allocating: the memory limit is what ended the work.
    const std::string_view text = is_smtp(op) ? R"({"err":{"kind":"Smtp","message":"out of memory"}})"
                                              : R"({"err":{"kind":"Imap","message":"out of memory"}})";
    return platform::write_frame(out, 'A', text) ? 0 : 3;
  }
}

}  // namespace vx::postel
