// The mail commands of the local copy: an account's settings edited and tested, its folders,
// their synchronisation, the messages read, flagged, moved and deleted, searched here and on the
// server, and the messages written (sent with a copy in Sent, or kept as drafts).

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "carnet/carnet.hpp"
#include "ipc/op_task.hpp"
#include "ipc/registry.hpp"
#include "ipc/state_registry.hpp"
#include "ipc/tenant_task.hpp"
#include "postel/commands/account_child.hpp"
#include "postel/commands/folder_sync.hpp"
#include "postel/errors.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/save_name.hpp"
#include "postel/mail/text.hpp"
#include "postel/records.hpp"
#include "postel/store/accounts.hpp"
#include "postel/store/local_copy.hpp"

namespace vx::postel {
namespace {

using Str = std::string;
using Ids = std::vector<std::int64_t>;

// Headers fetched per sync step, and the steps one command takes at most (the rest on the next).
constexpr std::size_t kSyncBatch = 1000;
// With kSyncBatch at 1000, one command asks for up to 60 × 1000 = 60,000 headers. If that isn't
// enough, the report comes back with `more` still set, so the caller knows to run the command
// again.
constexpr int kSyncStepsPerCommand = 60;

// Callers build the request in a statement of its own and then move it into for_account, which
// keeps the braced Json arguments out of the co_await expression.
MailRequest request_of(MailOp op, Json args) {
  MailRequest r;
  r.op = op;
  r.args = std::move(args);
  return r;
}

// A missing key, or a value that isn't an array, gives an empty list rather than an error, so a
// caller can't tell "nothing found" from "nothing said".
std::vector<std::uint32_t> uids_in(const Json& j, const char* key) {
  std::vector<std::uint32_t> out;
  if (auto it = j.find(key); it != j.end() && it->is_array()) {
    // Entries that can't be a UID are skipped one by one and the rest are kept. Negative and
    // fractional numbers fail is_number_unsigned, and 0 or anything above 4294967295 is dropped
    // before the cast, which would otherwise wrap it onto another message's UID.
    for (const auto& v : *it) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > 0 && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
        out.push_back(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
    }
  }
  return out;
}

// The flags changed here and not yet told, told to the server: one STORE per set of flags (what
// is set added, the rest removed). Told ones are marked so.
Task<Result<void>> tell_flags(Holder h, FolderState folder) {
  // The store is read and written in short on_store calls placed between the awaits, here and in
  // the other coroutines, so no connection is in use while the server is being waited for.
  VX_CO_TRY(auto dirty, on_store(h, [&](TenantScopedConn& c) { return dirty_flags(c, folder.id); }));
  // Messages with the same flags share one request: if 5 and 7 are seen and 9 is seen and flagged,
  // the map holds two entries and two requests go out.
  std::map<std::int64_t, std::vector<std::uint32_t>> by_flags;
  for (auto [uid, flags] : dirty) by_flags[flags].push_back(uid);
  for (auto& entry : by_flags) {
    // The request sets the exact state of the six known flags. For a message that is only seen,
    // `add` carries kFlagSeen and `remove` the other five, so a flag cleared here is cleared on
    // the server too.
    const std::int64_t flags = entry.first;
    const std::vector<std::uint32_t>& uids = entry.second;
    constexpr std::int64_t kTold =
        kFlagSeen | kFlagAnswered | kFlagFlagged | kFlagDeleted | kFlagDraft | kFlagForwarded;
    // (Built before co_await: the compiler mishandles a braced list inside one.)
    MailRequest r = request_of(
        MailOp::Flags, Json{{"folder", folder.name}, {"uids", uids}, {"add", flags}, {"remove", kTold & ~flags}});
    auto told = co_await for_account(h, folder.account_id, std::move(r));
    VX_CO_CHECK(told);
    // Marked only once the server has accepted this group. If a later group fails, the groups
    // already marked aren't sent again, and the failed one stays dirty for the next call.
    auto marked = on_store(h, [&](TenantScopedConn& c) { return flags_told(c, folder.id, uids); });
    VX_CO_CHECK(marked);
  }
  co_return Result<void>{};
}

// Repeats one cycle until the server has no more or the step limit is reached: ask for a batch,
// apply it to the store, read the folder's state back, and ask again from that state. An error at
// any point ends the command and the totals gathered so far are not returned.
Task<Result<MailSyncReport>> sync_folder(Holder h, Str folder_id) {
  VX_CO_TRY(auto folder, on_store(h, [&](TenantScopedConn& c) { return folder_state(c, folder_id); }));
  // What was changed here goes first, so that the server's flags read after are the same.
  VX_CO_CHECK(co_await tell_flags(h, folder));
  MailSyncReport total;
  for (int step = 0; step < kSyncStepsPerCommand; ++step) {
    // Looked up again at each step, because the batch just applied may have changed which messages
    // still lack a known structure. At most kSyncStructures of them go with a request.
    VX_CO_TRY(auto unknown,
              on_store(h, [&](TenantScopedConn& c) { return structure_unknown(c, folder.id, kSyncStructures); }));
    MailRequest r = request_of(MailOp::Sync, sync_args(folder, kSyncBatch, unknown));
    VX_CO_TRY(auto answer, co_await for_account(h, folder.account_id, std::move(r)));
    // The state is read back after apply_sync, on the same connection, because the next request is
    // built from it. Keeping the old `folder` would make every step ask for the same batch.
    VX_CO_TRY(auto applied, on_store(h, [&](TenantScopedConn& c) -> Result<std::pair<MailSyncReport, FolderState>> {
                VX_TRY(MailSyncReport r, apply_sync(c, folder, answer));
                VX_TRY(FolderState next, folder_state(c, folder.id));
                return std::pair{std::move(r), std::move(next)};
              }));
    MailSyncReport& report = applied.first;
    FolderState& next = applied.second;
    // Counts add up over the steps and `reset` sticks once any step reports it, whereas `more` and
    // `folder` describe only the latest step.
    total.added += report.added;
    total.updated += report.updated;
    total.removed += report.removed;
    total.reset = total.reset || report.reset;
    total.more = report.more;
    total.folder = std::move(report.folder);
    folder = std::move(next);
    if (!report.more) break;
  }
  co_return total;
}

// The bodies of messages of one folder fetched and kept: those larger than a whole fetch may
// bring by their parts; and all of them so when the server sent one larger than it said.
Task<Result<void>> fetch_bodies(Holder h, FolderState folder, std::vector<std::uint32_t> uids) {
  // `large` is the subset of `uids` whose recorded size is over kMaxWholeMessageBytes. The request
  // carries both lists, so the helper knows which messages to take in parts.
  VX_CO_TRY(auto large, on_store(h, [&](TenantScopedConn& c) {
              return larger_than(c, folder.id, uids, static_cast<std::int64_t>(kMaxWholeMessageBytes));
            }));
  MailRequest r = request_of(MailOp::Bodies, Json{{"folder", folder.name}, {"uids", uids}, {"large", large}});
  auto answer = co_await for_account(h, folder.account_id, std::move(r));
  // The retry is recognised by the text of the error message, so rewording that message where it
  // is produced would silently turn the retry off. Any other error goes straight to the check
  // below.
  if (!answer && answer.error().message.find("server literal larger than") != std::string::npos) {
    // The same list is passed as `uids` and as `large`, so every message is now taken in parts.
    // There is one retry only: a second failure is returned to the caller.
    MailRequest again = request_of(MailOp::Bodies, Json{{"folder", folder.name}, {"uids", uids}, {"large", uids}});
    answer = co_await for_account(h, folder.account_id, std::move(again));
  }
  VX_CO_CHECK(answer);
  co_return on_store(h, [&](TenantScopedConn& c) { return store_bodies(c, folder, *answer); });
}

// Bodies of a folder's messages not yet here, newest first, for reading offline and searching
// their text: at most `limit` (default 1,000) in one command, 100 a request. The number fetched.
Task<Result<std::int64_t>> keep_bodies(Holder h, Str folder_id, std::optional<std::uint32_t> limit) {
  // Works from the folder state read once at the start and fetches the bodies in groups. A group
  // that fails ends the command with its error, but the bodies of earlier groups have already been
  // handed to the store, so a later run has fewer left to fetch.
  VX_CO_TRY(auto folder, on_store(h, [&](TenantScopedConn& c) { return folder_state(c, folder_id); }));
  VX_CO_TRY(auto missing, on_store(h, [&](TenantScopedConn& c) {
              // No limit means 1000; a limit of 0 becomes 1 and one of 50,000 becomes 10,000.
              return without_body(c, folder_id, std::clamp<std::uint32_t>(limit.value_or(1000), 1, 10000));
            }));
  std::int64_t fetched = 0;
  // With 250 bodies missing, the groups cover positions 0 to 99, 100 to 199 and 200 to 249;
  // std::min keeps the last one inside the vector.
  for (std::size_t i = 0; i < missing.size(); i += 100) {
    std::vector<std::uint32_t> part(missing.begin() + static_cast<std::ptrdiff_t>(i),
                                    missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), i + 100)));
    // Sorting happens after the cut, so UIDs ascend within a request while the groups themselves
    // keep the order in which without_body gave them.
    std::sort(part.begin(), part.end());
    VX_CO_CHECK(co_await fetch_bodies(h, folder, part));
    fetched += static_cast<std::int64_t>(part.size());
  }
  co_return fetched;
}

// The pictures a message's HTML shows by their Content-ID, at most this many bytes in all.
constexpr std::size_t kMaxInlinePictureBytes = 10u << 20;

// A message as a view shows it: its HTML with its own pictures in it. `shown`: the indexes of the
// parts put in.
Result<MailMessage> shown_message(TenantScopedConn& c, std::int64_t id, std::vector<std::int64_t>* shown = nullptr) {
  // A message without HTML is returned as loaded, with `shown` left untouched. Otherwise each
  // attachment is considered in turn, and its data is read from the store only once the cheaper
  // checks have passed.
  VX_TRY(MailMessage m, load_message(c, id));
  if (m.html.empty()) return m;
  std::vector<InlinePicture> pictures;
  std::size_t total = 0;
  for (const auto& a : m.attachments) {
    if (a.content_id.empty() || a.too_large || !a.content_type.starts_with("image/")) continue;
    // An image the HTML never refers to stays an ordinary attachment; it isn't loaded and isn't
    // reported in `shown`.
    if (m.html.find("cid:" + a.content_id) == std::string::npos) continue;
    // The recorded size is tested before the data is read. A picture that doesn't fit is passed
    // over without ending the loop: with 6 MiB taken out of 10, one of 5 MiB is skipped but a
    // following one of 3 MiB still goes in.
    if (total + static_cast<std::size_t>(a.size) > kMaxInlinePictureBytes) continue;
    VX_TRY(StoredPart part, attachment_data(c, id, a.index));
    total += part.data.size();
    pictures.push_back({a.content_id, part.content_type, std::move(part.data)});
    // draft_of relies on this list to avoid offering the same picture both inside the HTML and as
    // an attachment.
    if (shown != nullptr) shown->push_back(a.index);
  }
  if (!pictures.empty()) m.html = with_inline_pictures(m.html, pictures, kMaxInlinePictureBytes);
  return m;
}

// Where the message is, its body fetched first when it is not here yet.
Task<Result<MessagePlace>> with_body(Holder h, std::int64_t id) {
  // The place is read before any fetch, so its flags are those the message had when the command
  // began. open_message uses them to decide whether the message still has to be marked as seen.
  VX_CO_TRY(auto place, on_store(h, [&](TenantScopedConn& c) { return message_place(c, id); }));
  VX_CO_TRY(auto message, on_store(h, [&](TenantScopedConn& c) { return load_message(c, id); }));
  if (!message.item.body_local) {
    std::vector<std::uint32_t> one(1, place.uid);
    auto fetched = co_await fetch_bodies(h, place.folder, std::move(one));
    VX_CO_CHECK(fetched);
  }
  co_return place;
}

// Fails if the body is neither here nor can be fetched. Once the body is here, a server that can't
// be told about the seen flag doesn't stop the message from being shown.
Task<Result<MailMessage>> open_message(Holder h, std::int64_t id) {
  VX_CO_TRY(auto place, co_await with_body(h, id));
  // Read: seen, here at once and on the server when it can be told.
  if ((place.flags & kFlagSeen) == 0) {
    // The local change must come before tell_flags, which takes what it sends from the store's
    // dirty flags and not from its arguments.
    auto changed = on_store(h, [&](TenantScopedConn& c) { return change_flags(c, {id}, kFlagSeen, 0); });
    VX_CO_CHECK(changed);
    if (auto told = co_await tell_flags(h, place.folder); !told)
      spdlog::info("drapeau lu gardé pour la prochaine synchronisation : {}", told.error().message);
  }
  co_return on_store(h, [&](TenantScopedConn& c) { return shown_message(c, id); });
}

// The messages of `ids` grouped by folder.
Result<std::map<Str, std::pair<FolderState, std::vector<std::uint32_t>>>> by_folder(TenantScopedConn& c,
                                                                                    const Ids& ids) {
  // Keyed by folder id, so the callers send one request per folder however many messages are
  // chosen. An id whose place can't be read fails the whole grouping before any request is sent.
  // An id given twice puts its UID in the list twice.
  std::map<Str, std::pair<FolderState, std::vector<std::uint32_t>>> out;
  for (auto id : ids) {
    VX_TRY(MessagePlace p, message_place(c, id));
    auto& slot = out[p.folder.id];
    slot.first = p.folder;
    slot.second.push_back(p.uid);
  }
  for (auto& [_, slot] : out) std::sort(slot.second.begin(), slot.second.end());
  return out;
}

// The result says whether the server was told in every folder: false means that at least one
// folder's change is waiting here. Only a failure in the local store is returned as an error.
Task<Result<bool>> set_flags(Holder h, Ids ids, std::int64_t add, std::int64_t remove) {
  VX_CO_TRY(auto folders, on_store(h, [&](TenantScopedConn& c) -> Result<std::vector<FolderState>> {
              // The flags change in the store first; the grouping then serves only to find which
              // folders to tell. tell_flags sends all that is dirty in such a folder, including
              // changes left over from earlier commands.
              VX_CHECK(change_flags(c, ids, add, remove));
              VX_TRY(auto grouped, by_folder(c, ids));
              std::vector<FolderState> out;
              for (auto& [_, slot] : grouped) out.push_back(slot.first);
              return out;
            }));
  // Offline, the change stays here and is told at the next synchronisation.
  bool told = true;
  // A folder that can't be told doesn't stop the loop, since the next one may belong to another
  // account whose server answers.
  for (auto& f : folders) {
    if (auto t = co_await tell_flags(h, f); !t) {
      spdlog::info("drapeaux gardés pour la prochaine synchronisation : {}", t.error().message);
      told = false;
    }
  }
  co_return told;
}

// Moves one source folder at a time: the server first, then the local rows. An error ends the
// command, and folders already handled stay moved.
Task<Result<void>> move_to(Holder h, Ids ids, Str to_folder_id) {
  VX_CO_TRY(auto grouped, on_store(h, [&](TenantScopedConn& c) { return by_folder(c, ids); }));
  VX_CO_TRY(auto target, on_store(h, [&](TenantScopedConn& c) { return folder_state(c, to_folder_id); }));
  for (auto& entry : grouped) {
    const FolderState& folder = entry.second.first;
    const std::vector<std::uint32_t>& uids = entry.second.second;
    // A Move request names both folders within a single account's session, so it can't reach a
    // folder of another account.
    if (folder.account_id != target.account_id)
      co_return std::unexpected(PostelError::invalid_input("dossier d'un autre compte"));
    // Messages already in the target need no request. Without this skip they would be removed from
    // the local copy below.
    if (folder.id == target.id) continue;
    MailRequest r = request_of(MailOp::Move, Json{{"folder", folder.name}, {"uids", uids}, {"to", target.name}});
    auto moved = co_await for_account(h, folder.account_id, std::move(r));
    VX_CO_CHECK(moved);
    // Only after the server has accepted the move: if it refuses, the messages stay visible here
    // in their old folder.
    auto removed = on_store(h, [&](TenantScopedConn& c) { return remove_messages(c, folder.id, uids); });
    VX_CO_CHECK(removed);
  }
  // The moved messages come into the target at its next synchronisation.
  co_return Result<void>{};
}

Task<Result<void>> delete_messages(Holder h, Ids ids) {
  VX_CO_TRY(auto grouped, on_store(h, [&](TenantScopedConn& c) { return by_folder(c, ids); }));
  for (auto& entry : grouped) {
    const FolderState& folder = entry.second.first;
    const std::vector<std::uint32_t>& uids = entry.second.second;
    // Looked up for each source folder, because the chosen messages may belong to several
    // accounts, each with its own Trash.
    VX_CO_TRY(auto trash,
              on_store(h, [&](TenantScopedConn& c) { return special_folder(c, folder.account_id, "trash"); }));
    // Both branches assign their answer here, so one check covers the move and the expunge. Only
    // success or failure matters; the content isn't read.
    Result<Json> done = Json(nullptr);
    if (trash && trash->id != folder.id) {
      MailRequest r = request_of(MailOp::Move, Json{{"folder", folder.name}, {"uids", uids}, {"to", trash->name}});
      done = co_await for_account(h, folder.account_id, std::move(r));
    } else {
      // In the Trash (or with none), deleting is for good.
      MailRequest r = request_of(MailOp::Expunge, Json{{"folder", folder.name}, {"uids", uids}});
      done = co_await for_account(h, folder.account_id, std::move(r));
    }
    VX_CO_CHECK(done);
    // The rows go only once the server has moved or expunged the messages, so a failed request
    // leaves them listed here.
    auto removed = on_store(h, [&](TenantScopedConn& c) { return remove_messages(c, folder.id, uids); });
    VX_CO_CHECK(removed);
  }
  co_return Result<void>{};
}

// The server searches one folder and is asked for at most 200 results. The messages returned are
// read from the store, after it has been completed with the headers the server sent.
Task<Result<std::vector<MailItem>>> search_server(Holder h, Str folder_id, Str text) {
  VX_CO_TRY(auto folder, on_store(h, [&](TenantScopedConn& c) { return folder_state(c, folder_id); }));
  MailRequest r = request_of(MailOp::Search, Json{{"folder", folder.name}, {"text", text}, {"limit", 200}});
  VX_CO_TRY(auto answer, co_await for_account(h, folder.account_id, std::move(r)));
  const auto found = uids_in(answer, "uids");
  // What the server found beyond the local copy is kept (headers) like the rest.
  co_return on_store(h, [&](TenantScopedConn& c) -> Result<std::vector<MailItem>> {
    // The headers must be stored before items_of_uids runs, since it looks the UIDs up in the
    // store. An answer without headers counts as an empty array.
    VX_CHECK(keep_found_headers(c, folder, answer.value("headers", Json::array())));
    return items_of_uids(c, folder.id, found);
  });
}

// ---- writing -----------------------------------------------------------------------------------

std::vector<std::string> split_words(std::string_view s) {
  // Runs of spaces, tabs and line ends count as one separator, so a References header folded over
  // several lines gives its ids with no empty words between them.
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered. The comma keeps both actions under the `if`.
      if (!w.empty()) out.push_back(std::move(w)), w.clear();
    } else {
      w += c;
    }
  }
  // The last word has no separator after it and would otherwise be lost.
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// This text is also what answer_of compares to avoid listing a recipient twice, so a change of
// format here affects that comparison as well.
std::string mailbox_text(const MailAddress& a) {
  return a.name.empty() ? a.email : fmt::format("\"{}\" <{}>", a.name, a.email);
}

// The message to build in the child, from what the user wrote: the account's address as sender,
// the answered message's ids for a reply or a forward, attachments from the local copy read here.
Result<Json> compose_json(TenantScopedConn& c, const PostelAccount& account, const OutgoingMail& mail) {
  // The HTML is measured as the editor wrote it, pictures embedded, before they are taken out
  // further down.
  if (mail.html.size() > kMaxRenderedHtml)
    return std::unexpected(PostelError::invalid_input("texte mis en forme de plus de 4 Mo"));
  Json files = Json::array();
  std::size_t total = 0;
  for (const auto& a : mail.attachments) {
    Json f{{"name", a.name}, {"contentType", a.content_type}, {"contentId", a.content_id}};
    if (a.data) {
      f["data"] = *a.data;
      // Base64 carries 3 bytes in 4 characters, so 8000 characters count as 6000 bytes. Padding is
      // counted as data, which can overstate a file by a byte or two.
      total += a.data->size() / 4 * 3;
    } else if (a.message && a.index) {
      // An attachment given by message and index, as answer_of and draft_of give them, is read
      // from the store here. The name and type chosen by the user win; the stored ones fill in
      // only when those are empty.
      VX_TRY(StoredPart part, attachment_data(c, *a.message, *a.index));
      if (f["name"].get<std::string>().empty()) f["name"] = part.name;
      if (f["contentType"].get<std::string>().empty()) f["contentType"] = part.content_type;
      total += part.data.size();
      f["data"] = to_base64(part.data);
    } else {
      return std::unexpected(PostelError::invalid_input("pièce jointe sans contenu"));
    }
    // Tested after each file, so the loop stops at the first one that passes the limit instead of
    // loading and encoding the rest.
    if (total > kMaxAttachmentBytes)
      return std::unexpected(PostelError::invalid_input("pièces jointes de plus de 25 Mo"));
    files.push_back(std::move(f));
  }
  // The pictures the editor wrote into the HTML go beside it, each named by its Content-ID.
  TakenPictures taken = take_inline_pictures(mail.html, account.email);
  for (std::size_t i = 0; i < taken.pictures.size(); ++i) {
    auto& picture = taken.pictures[i];
    // Pictures add to the same total as the attachments: 20 MiB of files leaves only what remains
    // under kMaxAttachmentBytes for them.
    total += picture.data.size();
    if (total > kMaxAttachmentBytes)
      return std::unexpected(PostelError::invalid_input("pièces jointes de plus de 25 Mo"));
    // The type after the slash becomes the extension: a first picture of type image/jpeg is named
    // image1.jpg, and a second of type image/png is named image2.png.
    const std::string subtype = picture.content_type.substr(picture.content_type.find('/') + 1);
    files.push_back({{"name", fmt::format("image{}.{}", i + 1, subtype == "jpeg" ? "jpg" : subtype)},
                     {"contentType", picture.content_type},
                     {"contentId", picture.content_id},
                     {"data", to_base64(picture.data)}});
  }
  // The HTML sent is the one take_inline_pictures returned, not mail.html, because it goes with
  // the files added above under their Content-IDs.
  Json out{{"from", Json{{"name", account.display_name}, {"email", account.email}}},
           {"to", mail.to},
           {"cc", mail.cc},
           {"bcc", mail.bcc},
           {"replyTo", mail.reply_to},
           {"subject", mail.subject},
           {"body", mail.body},
           {"html", std::move(taken.html)},
           {"messageId", new_message_id(account.email)},
           {"now", now_epoch_ms()},
           {"files", std::move(files)}};
  if (mail.reply_of) {
    VX_TRY(MailMessage of, load_message(c, *mail.reply_of));
    if (of.item.folder_id.empty()) return std::unexpected(PostelError::not_found("message"));
    // The chain is the answered message's own references followed by its id. The cut leaves 20
    // entries at most: with 25, positions 1 to 5 are erased, which keeps the first and the last
    // 19.
    std::vector<std::string> refs = split_words(of.references);
    if (!of.message_id.empty()) refs.push_back(of.message_id);
    // A long thread keeps its first message and the last ones.
    if (refs.size() > 20) refs.erase(refs.begin() + 1, refs.end() - 19);
    // A forward keeps the references but isn't marked as a reply to the message.
    if (mail.mode != "forward" && !of.message_id.empty()) out["inReplyTo"] = of.message_id;
    out["references"] = refs;
  }
  return out;
}

// All that sending or saving needs from the store, gathered before the first network request. An
// empty `sent` or `drafts` means the account has no such folder in the local copy, and the callers
// then ask for one to be created.
struct Prepared {
  PostelAccount account;
  Json compose;
  std::optional<FolderState> sent, drafts;
  std::optional<MessagePlace> answered, draft;
};

// Any read that fails ends the preparation, so nothing is sent for a message whose account,
// attachments or answered message can't be loaded.
Result<Prepared> prepare_mail(TenantScopedConn& c, const Str& account_id, const OutgoingMail& mail) {
  Prepared p;
  VX_TRY(p.account, load_postel_account(c, account_id));
  VX_TRY(p.compose, compose_json(c, p.account, mail));
  VX_TRY(p.sent, special_folder(c, account_id, "sent"));
  VX_TRY(p.drafts, special_folder(c, account_id, "drafts"));
  if (mail.reply_of) {
    VX_TRY(MessagePlace place, message_place(c, *mail.reply_of));
    // A message of another account is left out, so its flags aren't touched after sending,
    // although compose_json has still used its ids for the references. The draft below follows the
    // same rule and is then not replaced.
    if (place.account_id == account_id) p.answered = std::move(place);
  }
  if (mail.draft_id) {
    VX_TRY(MessagePlace place, message_place(c, *mail.draft_id));
    if (place.account_id == account_id) p.draft = std::move(place);
  }
  return p;
}

// APPEND of `message` (or of the message `compose` builds) to `folder`, made first when
// `create`; the UID it got, 0 when the server does not say.
Task<Result<std::uint32_t>> append_to(Holder h, const Str& account_id, const Str& folder, Json what, std::int64_t flags,
                                      std::vector<std::uint32_t> replace) {
  // The caller has already put in `create` and either `message`, a finished text, or `compose`,
  // the parts to build one from. `replace` lists the UIDs the new message takes the place of, and
  // is empty for a copy in Sent.
  what["folder"] = folder;
  what["flags"] = flags;
  what["replace"] = replace;
  MailRequest r = request_of(MailOp::Append, std::move(what));
  VX_CO_TRY(auto appended, co_await for_account(h, account_id, std::move(r)));
  co_return appended.value("uid", std::uint32_t{0});
}

// Runs in a strict order: prepare from the store, send, then the bookkeeping. Up to and including
// the send, any error is returned and none of the bookkeeping has been done.
Task<Result<MailSendReport>> send_message(Holder h, Str account_id, OutgoingMail mail) {
  if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty())
    co_return std::unexpected(PostelError::invalid_input("aucun destinataire"));
  // Folder names, the answered message and the draft are read now, so a failure to read them shows
  // before the message leaves and not after.
  VX_CO_TRY(auto p, on_store(h, [&](TenantScopedConn& c) { return prepare_mail(c, account_id, mail); }));
  MailRequest send_request = request_of(MailOp::SendMessage, Json{{"compose", p.compose}});
  VX_CO_TRY(auto sent, co_await for_account(h, account_id, std::move(send_request)));
  MailSendReport report;
  // The message is sent: what follows is the sender's bookkeeping, whose failures are reported,
  // never the send's. First the addresses written to, for completion next time.
  (void)on_store(h, [&](TenantScopedConn& c) -> Result<bool> {
    // Addresses from To, Cc and Bcc are all collected. A failure is only logged, and the lambda
    // still returns true.
    std::vector<carnet::Written> written;
    for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) {
      for (const auto& text : *list) written.push_back(carnet::written_from_text(text));
    }
    if (auto kept = carnet::collect_written(c, account_id, written); !kept)
      spdlog::info("adresses non retenues : {}", kept.error().message);
    return true;
  });
  // The helper's answer carries the text of the message, and that text is appended to Sent.
  // Building it again from `compose` could give a copy that differs from what was sent.
  const std::string copy = sent.value("copy", std::string());
  // Without a known Sent folder, the name "Sent" is used and `create` is true.
  const std::string sent_name = p.sent ? p.sent->name : std::string("Sent");
  Json copy_args{{"message", copy}, {"create", !p.sent}};
  std::vector<std::uint32_t> nothing_replaced;
  auto appended =
      co_await append_to(h, account_id, sent_name, std::move(copy_args), kFlagSeen, std::move(nothing_replaced));
  if (appended) {
    report.sent_copy = true;
  } else {
    // The command still succeeds; the caller must read sent_copy and sent_copy_error to learn that
    // no copy was kept.
    report.sent_copy_error = appended.error().message;
  }
  if (p.answered) {
    // The answered message gets the forwarded or the answered flag, through set_flags, so an
    // unreachable server leaves the change here for the next synchronisation.
    const std::int64_t bit = mail.mode == "forward" ? kFlagForwarded : kFlagAnswered;
    Ids answered(1, p.answered->id);
    if (auto f = co_await set_flags(h, std::move(answered), bit, 0); !f)
      spdlog::info("drapeau de réponse : {}", f.error().message);
  }
  // The draft is expunged only if it really lies in the Drafts folder: a message opened as a draft
  // from another folder is left alone. The local row goes only when the server has done its part.
  if (p.draft && p.drafts && p.draft->folder.id == p.drafts->id) {
    const std::vector<std::uint32_t> draft(1, p.draft->uid);
    MailRequest r = request_of(MailOp::Expunge, Json{{"folder", p.drafts->name}, {"uids", draft}});
    if (auto d = co_await for_account(h, account_id, std::move(r)); d) {
      (void)on_store(h, [&](TenantScopedConn& c) { return remove_messages(c, p.drafts->id, draft); });
    }
  }
  co_return report;
}

// Unlike sending, this asks for no recipient, so an unfinished message can be kept.
Task<Result<Json>> save_draft(Holder h, Str account_id, OutgoingMail mail) {
  VX_CO_TRY(auto p, on_store(h, [&](TenantScopedConn& c) { return prepare_mail(c, account_id, mail); }));
  std::vector<std::uint32_t> replace;
  // The old version's UID goes with the append, so that one request both stores the new draft and
  // replaces the old one. A first save, or a draft lying outside Drafts, replaces nothing.
  if (p.draft && p.drafts && p.draft->folder.id == p.drafts->id) replace.push_back(p.draft->uid);
  const std::string name = p.drafts ? p.drafts->name : std::string("Drafts");
  Json draft_args{{"compose", p.compose}, {"create", !p.drafts}};
  VX_CO_TRY(auto uid, co_await append_to(h, account_id, name, std::move(draft_args), kFlagSeen | kFlagDraft, replace));
  // Reached only when the append succeeded, so a failed save leaves the old draft here. `replace`
  // holds something only if p.drafts is set, which is why it can be dereferenced.
  if (!replace.empty()) {
    (void)on_store(h, [&](TenantScopedConn& c) { return remove_messages(c, p.drafts->id, replace); });
  }
  // The UID is 0 when the server didn't give one. The new draft isn't written to the local copy by
  // this command.
  co_return Json{{"uid", uid}};
}

// A reply, a reply to all or a forward of a message, ready to be edited: its recipients, its
// subject, the message quoted, and for a forward its attachments.
Result<OutgoingMail> answer_of(TenantScopedConn& c, std::int64_t id, const Str& mode) {
  // The mode is checked before the store is read. A forward returns early; both kinds of reply
  // share the quoting and the recipients that follow.
  if (mode != "reply" && mode != "replyAll" && mode != "forward")
    return std::unexpected(PostelError::invalid_input("mode : reply, replyAll ou forward"));
  VX_TRY(MailMessage m, load_message(c, id));
  VX_TRY(MessagePlace place, message_place(c, id));
  VX_TRY(PostelAccount account, load_postel_account(c, place.account_id));
  OutgoingMail out;
  out.reply_of = id;
  out.mode = mode == "forward" ? "forward" : "reply";
  // A message with HTML only is quoted from the text drawn out of that HTML.
  const std::string text = m.text.empty() ? html_to_text(m.html) : m.text;
  const std::string who = m.item.from_name.empty() ? m.item.from_email : m.item.from_name;
  if (mode == "forward") {
    out.subject = forward_subject(m.item.subject);
    out.body = fmt::format("\n\n-------- Message transféré --------\nDe : {}\nObjet : {}\n\n{}",
                           mailbox_text({m.item.from_name, m.item.from_email}), m.item.subject, text);
    for (const auto& a : m.attachments) {
      if (a.inline_part) continue;
      // No data is copied: the entry names the message and the part, and compose_json reads the
      // part when the mail is sent or saved. Inline parts are left out.
      out.attachments.push_back({a.name, a.content_type, std::nullopt, id, a.index, ""});
    }
    return out;
  }
  out.subject = reply_subject(m.item.subject);
  std::string quoted;
  // Takes one line at a time, without its line end. A final newline leaves `rest` empty and ends
  // the loop, so it adds no extra quoted line.
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "Hello" becomes "> Hello", an already quoted "> old" becomes ">> old", and an empty line
    // becomes a bare ">", without a trailing space.
    quoted += line.empty() || line.front() == '>' ? ">" : "> ";
    quoted += line;
    quoted += '\n';
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  out.body = fmt::format("\n\n{} a écrit :\n{}", who, quoted);
  // Reply-To wins over the sender. The conditional yields a temporary vector in both cases, and
  // binding it to a const reference keeps it alive to the end of the function.
  const auto& to = m.reply_to.empty() ? std::vector<MailAddress>{{m.item.from_name, m.item.from_email}} : m.reply_to;
  // Ignores case, so the account's own address is recognised however the sender typed it. An
  // address without an email counts as ours, which keeps it out of Cc.
  auto mine = [&](const MailAddress& a) {
    return a.email.empty() || strcasecmp(a.email.c_str(), account.email.c_str()) == 0;
  };
  for (const auto& a : to) {
    if (!a.email.empty()) out.to.push_back(mailbox_text(a));
  }
  if (mode == "replyAll") {
    // Looks in both To and Cc, and Cc grows during the loop below, so someone named in both lists
    // of the original is added once. The comparison covers the name as well as the address,
    // exactly as mailbox_text writes them.
    auto listed = [&](const MailAddress& a) {
      const std::string t = mailbox_text(a);
      return std::find(out.to.begin(), out.to.end(), t) != out.to.end() ||
             std::find(out.cc.begin(), out.cc.end(), t) != out.cc.end();
    };
    for (const auto* list : {&m.item.to, &m.cc}) {
      for (const auto& a : *list) {
        if (!mine(a) && !listed(a)) out.cc.push_back(mailbox_text(a));
      }
    }
  }
  return out;
}

// A draft of the local copy opened again to be written on: its recipients, subject, text and
// HTML (its pictures in it), its attachments; sending or saving it replaces it.
Result<OutgoingMail> draft_of(TenantScopedConn& c, std::int64_t id) {
  // Receives the indexes of the pictures shown_message puts into the HTML, so that the attachment
  // loop at the end can leave them out.
  std::vector<std::int64_t> pictures;
  VX_TRY(MailMessage m, shown_message(c, id, &pictures));
  OutgoingMail out;
  out.draft_id = id;
  for (const auto& a : m.item.to) out.to.push_back(mailbox_text(a));
  for (const auto& a : m.cc) out.cc.push_back(mailbox_text(a));
  if (!m.reply_to.empty()) out.reply_to = mailbox_text(m.reply_to.front());
  out.subject = m.item.subject;
  out.body = m.text;
  out.html = m.html;
  // A reply kept as a draft answers the same message when it is sent.
  VX_TRY(MessagePlace place, message_place(c, id));
  // The draft's In-Reply-To is looked up in its own account. If the answered message isn't found
  // in the local copy, the draft opens as a new message with no reply_of.
  VX_TRY(auto answered, message_with_id(c, place.account_id, m.in_reply_to, id));
  if (answered) {
    out.reply_of = answered;
    out.mode = "reply";
  }
  for (const auto& a : m.attachments) {
    // The pictures of the HTML are in it now.
    if (std::find(pictures.begin(), pictures.end(), a.index) != pictures.end()) continue;
    // As in a forward, the entry points at the stored part of the draft, so the old draft must
    // still be here when compose_json reads it.
    out.attachments.push_back({a.name, a.content_type, std::nullopt, id, a.index, ""});
  }
  return out;
}

// ---- the commands' operations, each given what the table decoded ----

Result<PostelAccount> update_account_command(const Str& id, const PostelAccountInput& input,
                                             std::optional<Str> password, const Holder& h) {
  // No password leaves `secret` empty, and update_account is then given nullopt instead of an
  // empty password.
  std::optional<SecretString> secret;
  if (password) secret.emplace(SecretString::take(*password));
  return on_store(h, [&](TenantScopedConn& c) -> Result<PostelAccount> {
    // A failed update returns here, before the session is closed, so the session that matches the
    // unchanged settings stays open.
    VX_TRY(PostelAccount a, update_account(c, id, input, secret ? std::optional(secret->view()) : std::nullopt));
    // The kept session was opened with the settings before.
    close_kept_mail_child(kept_key(c, id));
    return a;
  });
}

// A failed login is a result here, not an error: each check carries its own `ok`, kind and
// message. A failed IMAP test doesn't keep the SMTP one from running.
Task<Result<MailSettingsCheck>> check_account(Str id, Holder h) {
  MailSettingsCheck out;
  auto check = [](const Result<Json>& r) {
    MailCheck c;
    c.ok = r.has_value();
    if (!r) c.kind = std::string(r.error().kind_name()), c.message = r.error().message;
    return c;
  };
  // A helper of its own each: the test logs in again whatever session is kept.
  MailRequest imap = request_of(MailOp::Test, Json::object());
  MailRequest smtp = request_of(MailOp::TestSmtp, Json::object());
  out.imap = check(co_await for_account(h, id, std::move(imap), false));
  out.smtp = check(co_await for_account(h, id, std::move(smtp), false));
  co_return out;
}

// Without an id, every kept session is closed and the store isn't opened. With one, the connection
// is needed to work out the account's key.
Result<void> close_session(const std::optional<Str>& id, const Holder& h) {
  if (!id) {
    close_kept_mail_children();
    return {};
  }
  return on_store(h, [&](TenantScopedConn& c) -> Result<void> {
    close_kept_mail_child(kept_key(c, *id));
    return {};
  });
}

// With `refresh` false the list comes from the store alone and works offline. Otherwise the server
// is asked and its list is saved before it is returned, and a failed request isn't replaced by the
// local list.
Task<Result<std::vector<MailFolder>>> list_folders(Str id, bool refresh, Holder h) {
  if (!refresh)
    co_return on_store(h, [&](TenantScopedConn& c) -> Result<std::vector<MailFolder>> {
      // The account is loaded only for its error, so that a failure there isn't mistaken for an
      // account without folders.
      VX_CHECK(load_postel_account(c, id));
      return local_folders(c, id);
    });
  MailRequest r = request_of(MailOp::Folders, Json::object());
  VX_CO_TRY(auto listed, co_await for_account(h, id, std::move(r)));
  co_return on_store(h, [&](TenantScopedConn& c) { return save_folders(c, id, listed); });
}

Result<std::vector<MailItem>> folder_messages(TenantScopedConn& c, const Str& folder_id,
                                              const std::optional<std::int64_t>& before, std::uint32_t limit) {
  // The state itself isn't used: reading it lets a folder that can't be loaded give an error
  // instead of an empty page.
  VX_CHECK(folder_state(c, folder_id));
  return list_messages(c, folder_id, before, limit);
}

Result<Json> attachment_of(TenantScopedConn& c, std::int64_t id, std::int64_t index) {
  VX_TRY(StoredPart p, attachment_data(c, id, index));
  // The size is rounded up to the next whole MiB, so a part one byte over 25 MiB is announced as
  // 26 and never as 25, which would contradict the limit quoted beside it.
  if (p.too_large) {
    return std::unexpected(PostelError::invalid_input(fmt::format(
        "« {} » est trop volumineuse pour cette application ({} Mo, au plus {} Mo) : elle est restée sur le "
        "serveur",
        p.name.empty() ? p.content_type : p.name, (p.size + (1 << 20) - 1) >> 20, kMaxAttachmentBytes >> 20)));
  }
  // saveName: the name a save proposes, never the sender's folder (mail/save_name.hpp).
  return Json{{"name", p.name},
              {"saveName", attachment_save_name(p.name, p.content_type)},
              {"contentType", p.content_type},
              {"data", to_base64(p.data)}};
}

Result<std::vector<MailItem>> search_here(TenantScopedConn& c, const Str& id, const Str& text,
                                          const std::optional<Str>& folder_id) {
  VX_CHECK(load_postel_account(c, id));
  return search_local(c, id, folder_id, text, 200);
}

// The body must be in the local copy before draft_of runs, since the text, the HTML and the
// attachments are all read from there.
Task<Result<OutgoingMail>> open_draft(std::int64_t id, Holder h) {
  auto place = co_await with_body(h, id);
  VX_CO_CHECK(place);
  co_return on_store(h, [&](TenantScopedConn& c) { return draft_of(c, id); });
}

}  // namespace

// Gives code outside this file access to sync_folder, which the unnamed namespace hides. It isn't
// a coroutine itself: both arguments are moved into the task it returns.
Task<Result<MailSyncReport>> synchronise_folder(Holder h, std::string folder_id) {
  return sync_folder(std::move(h), std::move(folder_id));
}

VX_COMMANDS(postel_local) {
  // Where the command functions take the holder, it is injected from the application's state under
  // this name; the caller doesn't send it.
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // Descriptors follow the order of the function's parameters. With table.task the holder is
  // listed last and also received last.
  table.task<PostelError>("cmd_postel_update_account", update_account_command, Arg<Str>{"id"},
                          Arg<PostelAccountInput>{"input"}, Opt<Str>{"password"}, tenant);
  table.task<PostelError>("cmd_postel_check_account", check_account, Arg<Str>{"id"}, tenant);
  table.task<PostelError>("cmd_postel_close_session", close_session, Opt<Str>{"id"}, tenant);

  // Leaving out `refresh` means true, so a caller who wants the local list only must pass false.
  table.task<PostelError>("cmd_postel_list_folders", list_folders, Arg<Str>{"id"}, OptOr<bool>{"refresh", true},
                          tenant);
  // With HolderFirst the tenant is still listed last, but the function receives it as its first
  // parameter.
  op_task<HolderFirst>(table, "cmd_postel_sync_folder", sync_folder, Arg<Str>{"folderId"}, tenant);
  // Functions bound through tenant_task take an open store connection first and name no holder.
  // They work on the local copy and never await the server.
  tenant_task(table, "cmd_postel_list_messages", folder_messages, Arg<Str>{"folderId"}, Opt<std::int64_t>{"before"},
              OptOr<std::uint32_t>{"limit", 200});
  op_task<HolderFirst>(table, "cmd_postel_keep_bodies", keep_bodies, Arg<Str>{"folderId"}, Opt<std::uint32_t>{"limit"},
                       tenant);
  op_task<HolderFirst>(table, "cmd_postel_open_message", open_message, Arg<std::int64_t>{"id"}, tenant);
  tenant_task(table, "cmd_postel_get_attachment", attachment_of, Arg<std::int64_t>{"id"}, Arg<std::int64_t>{"index"});

  // `add` and `remove` have the same type, so swapping their descriptors would still compile and
  // would reverse the meaning of the command.
  op_task<HolderFirst>(table, "cmd_postel_set_flags", set_flags, Arg<Ids>{"ids"}, Arg<std::int64_t>{"add"},
                       Arg<std::int64_t>{"remove"}, tenant);
  op_task<HolderFirst>(table, "cmd_postel_move", move_to, Arg<Ids>{"ids"}, Arg<Str>{"folderId"}, tenant);
  op_task<HolderFirst>(table, "cmd_postel_delete", delete_messages, Arg<Ids>{"ids"}, tenant);

  tenant_task(table, "cmd_postel_search", search_here, Arg<Str>{"id"}, Arg<Str>{"text"}, Opt<Str>{"folderId"});
  op_task<HolderFirst>(table, "cmd_postel_search_server", search_server, Arg<Str>{"folderId"}, Arg<Str>{"text"},
                       tenant);

  tenant_task(table, "cmd_postel_get_signature", load_signature, Arg<Str>{"id"});
  tenant_task(table, "cmd_postel_set_signature", save_signature, Arg<Str>{"id"}, Arg<MailSignature>{"signature"});

  tenant_task(table, "cmd_postel_answer", answer_of, Arg<std::int64_t>{"id"}, Arg<Str>{"mode"});
  table.task<PostelError>("cmd_postel_open_draft", open_draft, Arg<std::int64_t>{"id"}, tenant);
  op_task<HolderFirst>(table, "cmd_postel_send_message", send_message, Arg<Str>{"id"}, Arg<OutgoingMail>{"mail"},
                       tenant);
  op_task<HolderFirst>(table, "cmd_postel_save_draft", save_draft, Arg<Str>{"id"}, Arg<OutgoingMail>{"mail"}, tenant);
}

// The kept sessions end with the user's session.
VX_STATES(postel) {
  // The hook captures nothing, so it depends on no object's lifetime. Without an AuthState in the
  // registry no hook is set.
  if (auto auth = start.states.get<AuthState>()) auth->logout_hooks().subscribe([] { close_kept_mail_children(); });
}

}  // namespace vx::postel
