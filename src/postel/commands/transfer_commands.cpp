// The mail commands that take messages out to files and bring them in: one message as the server
// holds it (for a .eml file the window writes through the chosen-file command), a folder written
// to an .mbox file the user chose, and an .mbox file appended to a folder of the server. The long
// ones tell how far they are with "postel:transfer:progress" ({"phase", "done", "total"}).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/try.hpp"
#include "ipc/op_task.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_util.hpp"
#include "platform/grant.hpp"
#include "platform/path_mistakes.hpp"
#include "platform/save_file.hpp"
#include "platform/storage_state.hpp"
#include "postel/commands/account_child.hpp"
#include "postel/commands/folder_sync.hpp"
#include "postel/errors.hpp"
#include "postel/mail/mbox.hpp"
#include "postel/mail/save_name.hpp"
#include "postel/mail/text.hpp"
#include "postel/records.hpp"
#include "postel/store/local_copy.hpp"

namespace vx::postel {
namespace {

using Str = std::string;
using Storage = std::shared_ptr<StorageState>;
using App = std::shared_ptr<AppHandle>;

constexpr std::string_view kTransferProgressEvent = "postel:transfer:progress";

// Does nothing without an app handle, and the result of the emit is dropped, so a progress event
// that cannot be delivered does not fail the transfer.
void progress(const App& app, std::string_view phase, std::int64_t done, std::int64_t total) {
  if (app) (void)app->emit(kTransferProgressEvent, Json{{"phase", phase}, {"done", done}, {"total", total}});
}

MailRequest request_of(MailOp op, Json args) {
  MailRequest r;
  r.op = op;
  r.args = std::move(args);
  return r;
}

// A refusal of the chosen-file rules, in the user's words as they are.
PostelError file_error(const platform::SaveError& e) { return PostelError::invalid_input(e.message); }

// The raw messages of `uids` in `folder`: (uid, bytes) in the server's order.
Task<Result<std::vector<std::pair<std::uint32_t, std::string>>>> raw_messages(Holder h, FolderState folder,
                                                                              std::vector<std::uint32_t> uids) {
  MailRequest r = request_of(MailOp::Raw, Json{{"folder", folder.name}, {"uids", uids}});
  VX_CO_TRY(auto answer, co_await for_account(h, folder.account_id, std::move(r)));
  std::vector<std::pair<std::uint32_t, std::string>> out;
  if (!answer.is_array()) co_return std::unexpected(PostelError::internal("réponse de valtrix-mail illisible : raw"));
  for (const auto& m : answer) {
    // An entry without an unsigned uid is passed over rather than failing the call, so the result
    // can be shorter than `uids`. Callers must match by uid and not by position.
    if (!m.is_object() || !m.contains("uid") || !m["uid"].is_number_unsigned()) continue;
    auto raw = from_base64(m.value("raw", ""));
    // Undecodable bytes are an error and not a skip: export_mbox counts a message missing from the
    // answer as gone from the server, which would be the wrong report here.
    if (!raw) co_return std::unexpected(PostelError::internal("réponse de valtrix-mail illisible : raw"));
    out.emplace_back(m["uid"].get<std::uint32_t>(), std::move(*raw));
  }
  co_return out;
}

// The local store gives the folder, the UID and the subject; the bytes themselves are then asked
// of the server, so this needs the account to be reachable.
Task<Result<MailSource>> message_source(Holder h, std::int64_t id) {
  VX_CO_TRY(auto place, on_store(h, [&](TenantScopedConn& c) { return message_place(c, id); }));
  VX_CO_TRY(auto message, on_store(h, [&](TenantScopedConn& c) { return load_message(c, id); }));
  // The parentheses matter: they make one element holding the UID, where braces would make two
  // elements, 1 and the UID.
  std::vector<std::uint32_t> one(1, place.uid);
  VX_CO_TRY(auto got, co_await raw_messages(h, place.folder, std::move(one)));
  // The store knows the message but the server did not return it, for instance because it was
  // deleted there since the last synchronisation.
  if (got.empty()) co_return std::unexpected(PostelError::not_found("message (sur le serveur)"));
  const std::string& subject = message.item.subject;
  MailSource out;
  out.save_name = attachment_save_name((subject.empty() ? std::string("message") : subject) + ".eml", "message/rfc822");
  out.data = to_base64(got.front().second);
  co_return out;
}

// The batches a folder's messages are fetched in: at most kMaxRawMessages and kMaxRawBytes each
// (a larger message alone).
std::vector<std::vector<const FolderEntry*>> batches_of(const std::vector<FolderEntry>& entries) {
  // The batches hold pointers into `entries`, so the caller must keep that vector alive and
  // unchanged for as long as it uses them.
  std::vector<std::vector<const FolderEntry*>> out;
  std::int64_t bytes = 0;
  for (const auto& e : entries) {
    // The size is tested before the entry is added. With a byte limit of 100, sizes 60, 50, 120
    // and 10 give four batches: 110 is over, so 50 starts the second; 120 gets its own, and 10
    // cannot join it.
    if (out.empty() || out.back().size() >= kMaxRawMessages ||
        bytes + e.size > static_cast<std::int64_t>(kMaxRawBytes)) {
      out.emplace_back();
      bytes = 0;
    }
    out.back().push_back(&e);
    bytes += e.size;
  }
  return out;
}

// The folder is synchronised first so that the local listing follows the server, then messages are
// fetched and written one batch at a time, which bounds memory. commit() is reached only after the
// last batch, so an early return leaves the chosen file uncommitted.
Task<Result<MailTransferReport>> export_mbox(Holder h, Str folder_id, Str path, Storage storage, App app) {
  auto synced = co_await synchronise_folder(h, folder_id);
  VX_CO_CHECK(synced);
  VX_CO_TRY(auto folder, on_store(h, [&](TenantScopedConn& c) { return folder_state(c, folder_id); }));
  // One entry more than the limit is asked for: getting it back proves the folder is too big
  // without listing the rest.
  VX_CO_TRY(auto entries,
            on_store(h, [&](TenantScopedConn& c) { return folder_entries(c, folder_id, kMaxMboxMessages + 1); }));
  MailTransferReport report;
  report.folder_id = folder_id;
  if (entries.size() > kMaxMboxMessages) {
    co_return std::unexpected(PostelError::invalid_input(
        fmt::format("ce dossier a plus de {} messages : un fichier .mbox en prend au plus autant", kMaxMboxMessages)));
  }
  // Too large to be fetched whole here: left out, and counted.
  std::vector<FolderEntry> kept;
  // Entries are moved into `kept`, so `entries` must not be read after this loop.
  for (auto& e : entries) {
    if (e.size > static_cast<std::int64_t>(kMaxWholeMessageBytes)) {
      ++report.skipped;
    } else {
      kept.push_back(std::move(e));
    }
  }
  // Opened once the folder has passed the count check, so a refused folder does not touch the
  // chosen file.
  auto file = platform::open_chosen_file(path, *storage);
  VX_CO_CHECK_AS(file, file_error);
  // The total leaves out the messages too large to fetch, but not those the server no longer has,
  // so the last progress event may stop short of it.
  const auto total = static_cast<std::int64_t>(kept.size());
  progress(app, "export", 0, total);
  std::string out;
  for (const auto& batch : batches_of(kept)) {
    std::vector<std::uint32_t> uids;
    for (const auto* e : batch) uids.push_back(e->uid);
    VX_CO_TRY(auto got, co_await raw_messages(h, folder, uids));
    out.clear();
    for (const auto& [uid, raw] : got) {
      // The server's order may differ from the batch's, so the sender and date are found again by
      // UID. A message that was not asked for has no entry and is dropped.
      const auto e = std::find_if(batch.begin(), batch.end(), [uid](const FolderEntry* x) { return x->uid == uid; });
      if (e == batch.end()) continue;
      append_mboxrd(out, raw, (*e)->sender, (*e)->date);
      ++report.messages;
    }
    // Gone from the server since the synchronisation: not written.
    report.skipped += static_cast<std::int64_t>(batch.size() - got.size());
    report.bytes += static_cast<std::int64_t>(out.size());
    // Checked before the write, so the batch that crosses the limit is not written. The shift by
    // 30 turns bytes into GiB for the message.
    if (static_cast<std::uint64_t>(report.bytes) > kMaxMboxBytes) {
      co_return std::unexpected(PostelError::invalid_input(
          fmt::format("ce dossier dépasse {} Gio : un fichier .mbox en prend au plus autant", kMaxMboxBytes >> 30)));
    }
    VX_CO_CHECK_AS(file->write(out), file_error);
    progress(app, "export", report.messages, total);
  }
  VX_CO_CHECK_AS(file->commit(), file_error);
  co_return report;
}

// The .mbox file the user chose, open for reading: judged where the opened file really lies.
Result<int> open_mbox(const Str& path, const StorageState& storage) {
  // A NUL inside the path would end it early at c_str(): "/a", NUL, "b" would open "/a" while the
  // rest of the code judged the longer text.
  if (path.empty() || path.find('\0') != Str::npos || !path.starts_with('/'))
    return std::unexpected(PostelError::invalid_input("un chemin de fichier absolu est attendu"));
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, O_NOFOLLOW refuses a
  // symbolic link as the last component, and O_CLOEXEC keeps the descriptor out of programs
  // started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    // errno is captured at once, before another call can overwrite it.
    const std::error_code io(errno, std::generic_category());
    auto mistake = platform::path_mistake(path, io, platform::PathUse::Read);
    if (mistake && mistake->not_found) return std::unexpected(PostelError::not_found(std::move(mistake->message)));
    return std::unexpected(
        PostelError::invalid_input(mistake ? std::move(mistake->message) : std::string("fichier illisible")));
  }
  struct stat st{};
  // The check is made on the open descriptor and not on the path, so renaming or replacing the
  // file afterwards does not change what was judged.
  auto allowed = platform::check_open_file(fd, storage);
  // A directory can be opened read-only too, hence the test for a regular file. The three failures
  // share one exit so that the descriptor is closed in each case.
  if (!allowed || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (!allowed && (allowed.error().refusal == platform::Refusal::OwnFolder ||
                     allowed.error().refusal == platform::Refusal::ProtectedLocation)) {
      return std::unexpected(PostelError::invalid_input(std::string(platform::kProtectedLocationMessage)));
    }
    return std::unexpected(PostelError::invalid_input("ce chemin ne désigne pas un fichier lisible"));
  }
  // The size is judged here, before a byte is read, and the descriptor closed again on refusal.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxMboxBytes) {
    ::close(fd);
    return std::unexpected(
        PostelError::invalid_input(fmt::format("fichier .mbox trop volumineux ({} Gio au plus)", kMaxMboxBytes >> 30)));
  }
  // Read from here on as a plain file.
  (void)::fcntl(fd, F_SETFL, 0);
  // From here the caller owns the descriptor; import_mbox puts it into an Fd at once.
  return fd;
}

// Closes the descriptor on whichever path the coroutine leaves by. It must not be copied, as both
// copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Where an import goes: the folder chosen, or a new one of that name (made on the server).
struct ImportTarget {
  std::string account_id;
  std::string name;       // the server's name
  std::string folder_id;  // empty for a new folder until it is listed
  // Sent with the import requests until the first one is answered.
  bool create = false;
};

// Settles where messages go before the file is opened. An existing folder brings its own account,
// so `account_id` is read only for a new folder.
Result<ImportTarget> import_target(TenantScopedConn& c, const std::optional<Str>& folder_id,
                                   const std::optional<Str>& account_id, const std::optional<Str>& new_folder) {
  // Equal answers mean both were given or neither was; exactly one of the two is accepted.
  if (folder_id.has_value() == new_folder.has_value())
    return std::unexpected(PostelError::invalid_input("un dossier est attendu : folderId ou newFolder"));
  if (folder_id) {
    VX_TRY(FolderState f, folder_state(c, *folder_id));
    return ImportTarget{f.account_id, f.name, f.id, false};
  }
  if (!account_id) return std::unexpected(PostelError::invalid_input("le compte du nouveau dossier est attendu"));
  // Loaded for the check alone: an unknown account is refused here rather than at the first
  // request.
  VX_CHECK(load_postel_account(c, *account_id));
  std::string name(*new_folder);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(name.begin());
  // '%' and '*' are wildcards in an IMAP LIST. The cast to unsigned matters where char is signed:
  // the bytes of an accented letter would be negative, pass for values under 0x20 and get the name
  // refused.
  const bool controls = std::any_of(name.begin(), name.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7F || ch == '%' || ch == '*';
  });
  // The limit counts UTF-8 bytes after trimming and before encoding, so an "é" takes two of the
  // 200.
  if (name.empty() || name.size() > 200 || controls) {
    return std::unexpected(PostelError::invalid_input("nom de dossier invalide"));
  }
  // The encoded form is kept as the name because it is what the server's listing is compared with
  // once the import is over.
  return ImportTarget{*account_id, encode_mailbox_name(name), "", true};
}

// Reads the file in chunks, lets the reader cut them into messages, and sends those in batches.
// Batches already accepted stay on the server when a later step fails.
Task<Result<MailTransferReport>> import_mbox(Holder h, Str path, std::optional<Str> folder_id,
                                             std::optional<Str> account_id, std::optional<Str> new_folder,
                                             Storage storage, App app) {
  VX_CO_TRY(auto target,
            on_store(h, [&](TenantScopedConn& c) { return import_target(c, folder_id, account_id, new_folder); }));
  VX_CO_TRY(auto opened, open_mbox(path, *storage));
  Fd file{opened};
  struct stat st{};
  (void)::fstat(file.fd, &st);
  // Used for progress alone: an import counts bytes read, while an export counts messages written.
  const auto size = static_cast<std::int64_t>(st.st_size);

  MailTransferReport report;
  MboxReader reader(kMaxWholeMessageBytes);
  // Messages parsed and not yet sent. What does not fit in one batch stays here and leads the
  // next.
  std::vector<MboxMessage> ready;
  std::string chunk(std::size_t{4} << 20, '\0');
  bool create = target.create;
  bool ended = false;
  std::int64_t read_bytes = 0;
  progress(app, "import", 0, size);
  // The end of the file is not the end of the work: the loop goes on until the waiting messages
  // are sent.
  while (!ended || !ready.empty()) {
    // Messages read until a batch is full (or the file ends).
    std::size_t batch_bytes = 0;
    for (const auto& m : ready) batch_bytes += m.raw.size();
    // Tested before a read, so one chunk may carry the batch past either limit; the cut below
    // brings it back.
    while (!ended && ready.size() < kMaxRawMessages && batch_bytes < kMaxRawBytes) {
      const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) co_return std::unexpected(PostelError::invalid_input("le fichier n'a pas pu être lu"));
      const std::size_t before = ready.size();
      // In an mbox a message ends where the next one starts, so the last one has no end mark and
      // comes out only when the reader is told to finish.
      if (n == 0) {
        reader.finish(ready);
        ended = true;
      } else {
        read_bytes += n;
        reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), ready);
      }
      for (std::size_t i = before; i < ready.size(); ++i) batch_bytes += ready[i].raw.size();
      // Tested after each read and before a batch is sent, so a file of another kind is refused
      // without adding anything. An empty file passes here and is judged after the loop.
      if (read_bytes > 0 && !reader.is_mbox())
        co_return std::unexpected(PostelError::invalid_input("ce fichier n'est pas un fichier .mbox"));
    }
    if (ready.empty()) break;
    // A batch: the messages that fit, in the file's order.
    std::size_t take = 0;
    std::size_t bytes = 0;
    // The first message is taken whatever its size, or a large one would block the loop for good.
    // With a limit of 100 and sizes 40, 50 and 30, two are taken (90) and the 30 waits.
    while (take < ready.size() && take < kMaxRawMessages &&
           (take == 0 || bytes + ready[take].raw.size() <= kMaxRawBytes))
      bytes += ready[take++].raw.size();
    if (report.messages + report.skipped + static_cast<std::int64_t>(take) >
        static_cast<std::int64_t>(kMaxMboxMessages)) {
      co_return std::unexpected(PostelError::invalid_input(
          fmt::format("ce fichier a plus de {} messages : {} ont été ajoutés", kMaxMboxMessages, report.messages)));
    }
    Json messages = Json::array();
    for (std::size_t i = 0; i < take; ++i) {
      messages.push_back(Json{{"raw", to_base64(ready[i].raw)}, {"flags", ready[i].flags}, {"date", ready[i].date_ms}});
    }
    std::size_t sent = 0;
    // The server side may accept part of a request. If 10 were sent and 4 were done, the next
    // request carries indexes 4 to 9.
    while (sent < take) {
      // What went is not sent again: the rest goes in the next request.
      Json part = Json::array();
      for (std::size_t i = sent; i < take; ++i) part.push_back(messages[i]);
      MailRequest r = request_of(MailOp::Import, Json{{"folder", target.name}, {"create", create}, {"messages", part}});
      VX_CO_TRY(auto answer, co_await for_account(h, target.account_id, std::move(r)));
      // The folder was asked for with the first request; asking again would try to make it twice.
      create = false;
      // Clamped to what was sent, so a wrong count cannot push `sent` past `take`. A missing count
      // reads as 0 and ends the import, where it would otherwise loop forever.
      const std::size_t done = std::min(answer.value("done", std::size_t{0}), take - sent);
      if (done == 0) co_return std::unexpected(PostelError::internal("import : aucun message ajouté"));
      sent += done;
      report.messages += static_cast<std::int64_t>(done);
    }
    for (std::size_t i = 0; i < take; ++i) report.bytes += static_cast<std::int64_t>(ready[i].raw.size());
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(take));
    progress(app, "import", read_bytes, size);
  }
  // Catches the empty file, which held no message and was not recognised as an mbox either.
  if (report.messages == 0 && !reader.is_mbox())
    co_return std::unexpected(PostelError::invalid_input("ce fichier n'est pas un fichier .mbox"));
  report.skipped += static_cast<std::int64_t>(reader.too_large());
  // The folder listed again (a new one appears), then synchronised: what came in is listed.
  if (target.folder_id.empty()) {
    MailRequest r = request_of(MailOp::Folders, Json::object());
    VX_CO_TRY(auto listed, co_await for_account(h, target.account_id, std::move(r)));
    // A new folder has no local id until a listing is saved, so it is looked up there by its
    // encoded name; one the server does not list is reported as not found.
    VX_CO_TRY(auto saved, on_store(h, [&](TenantScopedConn& c) -> Result<std::string> {
                VX_TRY(auto folders, save_folders(c, target.account_id, listed));
                for (const auto& f : folders) {
                  if (f.name == target.name) return f.id;
                }
                return std::unexpected(PostelError::not_found("dossier"));
              }));
    target.folder_id = saved;
  }
  report.folder_id = target.folder_id;
  VX_CO_CHECK(co_await synchronise_folder(h, target.folder_id));
  co_return report;
}

// The account is loaded first so that an unknown one gives its own error.
Result<MailSearchReach> reach_of(TenantScopedConn& c, const Str& id, const std::optional<Str>& folder_id) {
  VX_CHECK(load_postel_account(c, id));
  return search_reach(c, id, folder_id);
}

}  // namespace

// The tenant holder is listed after the call's arguments yet arrives as the first parameter of the
// three coroutines (HolderFirst); the other entries must follow the order of the function's
// parameters.
VX_COMMANDS(postel_transfer) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  const State<StorageState> storage{"storage"};

  op_task<HolderFirst>(table, "cmd_postel_message_source", message_source, Arg<std::int64_t>{"id"}, tenant);
  op_task<HolderFirst>(table, "cmd_postel_export_mbox", export_mbox, Arg<Str>{"folderId"}, Arg<Str>{"path"}, tenant,
                       storage, AppHandleParam{});
  op_task<HolderFirst>(table, "cmd_postel_import_mbox", import_mbox, Arg<Str>{"path"}, Opt<Str>{"folderId"},
                       Opt<Str>{"accountId"}, Opt<Str>{"newFolder"}, tenant, storage, AppHandleParam{});
  tenant_task(table, "cmd_postel_search_reach", reach_of, Arg<Str>{"id"}, Opt<Str>{"folderId"});
}

}  // namespace vx::postel
