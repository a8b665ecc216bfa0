#pragma once
// The mail exchanges run in a child program, "valtrix-mail" beside the executable: the IMAP and
// SMTP clients and the MIME parser read what any server or sender chooses to send, and a crash,
// a runaway allocation or a spin there must cost one command an error, never the application.
//
// The application resolves the server's name and dials its addresses (net/dial.hpp); the child
// (platform/child_process.hpp) is handed those sockets, then sent one frame 'R': the request as
// one JSON line, then the password (the rest of the frame; the parent's copies are wiped once
// written). It answers one frame 'A', a JSON document of at most max_mail_answer(op) bytes:
// {"ok": result} or {"err": {"kind": "Imap"|"Smtp", "message": …}}. It runs with 1 GiB of address
// space, 30 s of processor time and an environment of a few kept names only; before a server's
// first byte it enters its sandbox (no socket of its own, no program, no process, no file changed,
// files read only beneath the character sets', the trust store's and SASL's folders, or none
// where the kernel has no Landlock: platform/child_sandbox.hpp). It is killed once
// its exchange's time has passed (five network time limits for IMAP; for a send, its steps, the
// reply to the message's final "." and QUIT); a crash, a limit, a kill or an answer that cannot
// be read is the command's Imap (Smtp for a send) error with the closest client text. No thread
// waits for the child (platform/child_watch.hpp): the command's coroutine resumes when it has
// answered.
//
// Server texts in the answer have the account's password masked, copies with escapes or spaces
// included ("[mot de passe masqué]").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth.hpp"
#include "base/json.hpp"
#include "ipc/task.hpp"
#include "postel/postel.hpp"

namespace vx::postel {

// Test, Fetch, FetchBody: the INBOX. Folders: LIST and STATUS. Sync: one step of a folder's
// synchronisation. Bodies: whole messages, parsed (those of "large" by their parts). Flags, Move, Expunge, Append,
// Search: on a folder. Send (one recipient, plain text), SendMessage (a composed message), TestSmtp: SMTP.
// Raw: messages of a folder as the server holds them (for .eml and .mbox). Import: messages
// appended to a folder, each with its flags and date.
enum class MailOp {
  Test,
  Fetch,
  FetchBody,
  Send,
  Folders,
  Sync,
  Bodies,
  Flags,
  Move,
  Expunge,
  Append,
  Search,
  SendMessage,
  TestSmtp,
  Raw,
  Import,
};
inline constexpr int kMailOpCount = 16;

// The SMTP requests; every other one is an IMAP exchange.
inline bool is_smtp(MailOp op) { return op == MailOp::Send || op == MailOp::SendMessage || op == MailOp::TestSmtp; }

struct MailRequest {
  MailOp op = MailOp::Test;
  PostelAccount account;
  std::uint32_t limit = 30;  // Fetch
  std::uint32_t uid = 0;     // FetchBody
  std::string to, subject, body;  // Send
  // The request's own arguments (ops after Send): a JSON object, read by the child.
  Json args = Json::object();
  // For a helper kept for its account: the session stays logged in after the request (no LOGOUT).
  bool keep = false;
};

inline constexpr std::string_view kPasswordMask = "[mot de passe masqué]";

// The answer frame at most, as written (escapes included), for each request: the child answers
// a failure instead of a longer one, and the parent reads no more. A server text in a failure is
// cut at kMaxFailureText bytes.
inline constexpr std::size_t kMaxSummariesAnswer = 32u << 20;
inline constexpr std::size_t kMaxBodyAnswer = 96u << 20;
inline constexpr std::size_t kMaxOtherAnswer = 1u << 20;
// A sent message's copy comes back with the answer (the attachments of a message: 25 MiB at most).
inline constexpr std::size_t kMaxComposedAnswer = 48u << 20;
inline constexpr std::size_t kMaxAttachmentBytes = 25u << 20;
inline constexpr std::size_t kMaxFailureText = 16u << 10;
// A message larger than this (its RFC822.SIZE) is never fetched whole (Bodies' "large"): its
// structure is, then its text and HTML, the first kMaxLargeTextBytes of each, and its other parts
// in order while they add up to at most kMaxAttachmentBytes; a part beyond is described, marked
// too large, and left on the server.
inline constexpr std::size_t kMaxWholeMessageBytes = 32u << 20;
// What one Raw request asks for at most: messages, and their bytes (the server's RFC822.SIZE)
// together; one message larger than the bytes is asked for alone. An Import request carries at
// most as many.
inline constexpr std::size_t kMaxRawMessages = 200;
inline constexpr std::size_t kMaxRawBytes = 48u << 20;
inline constexpr std::size_t kMaxLargeTextBytes = 4u << 20;
std::size_t max_mail_answer(MailOp op);
// The messages held already whose structure one sync step reads at most ("structures": those
// synchronised before their structure was read), beside its new ones.
inline constexpr std::size_t kSyncStructures = 1000;

// The request run in the child; its result as the child wrote it (null for Test and Send, the
// summaries newest first for Fetch, the MailBody for FetchBody).
Task<Result<Json>> in_mail_child(MailRequest request, std::unique_ptr<SecretString> password);

// ---- the helper kept for an account ------------------------------------------------------------
//
// An account's IMAP requests run in one helper kept between them, logged in once: the helper and
// its connection are paid for at the first request and reused by the next ones, until it is
// closed: on logout (close_kept_mail_children), when the account changes or goes
// (close_kept_mail_child), after any failure, after an idle time (five minutes), or once it has
// used half its processor time or a quarter of its memory, has run for half an hour, or has been
// stopped or has died. A request finds the helper as it left it, or a new one: never one that is
// stopped, dead or over a limit. While a request runs in it, another request of the account runs
// in a helper of its own (in_mail_child). A request that finds the session closed by the server
// before it has sent anything runs again in a new helper.

// The account's password, read only when a new helper must log in.
using PasswordSource = std::function<Result<std::unique_ptr<SecretString>>()>;

// The request in the helper kept under `key` (the tenant and the account); as in_mail_child.
Task<Result<Json>> in_kept_mail_child(std::string key, MailRequest request, PasswordSource password);
// Ends the helper kept under `key`, if any (LOGOUT said, then it exits).
void close_kept_mail_child(const std::string& key);
// Ends every kept helper.
void close_kept_mail_children();
// The kept helpers: their keys and process ids (free or in use).
std::vector<std::pair<std::string, int>> kept_mail_children();

// The program run as the child: "valtrix-mail" beside the running executable unless set (a
// benchmark or a test outside the executable's folder).
void set_mail_child_program(std::string path);

// ---- the child's side ------------------------------------------------------------------------

// Reads the request frame from `in`, runs it, writes the answer frame to `out`; the exit status
// (0 whenever an answer was written).
int serve_mail_request(int in, int out);

}  // namespace vx::postel
