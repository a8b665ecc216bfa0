#pragma once
// The mail exchanges run in a child program, "valtrix-mail" beside the executable: the IMAP and
// SMTP clients and the MIME parser read what any server or sender chooses to send, and a crash,
// a runaway allocation or a spin there must cost one command an error, never the application.
//
// The child (platform/child_process.hpp) is sent one frame 'R': the request as one JSON line, then
// the password (the rest of the frame; the parent's copies are wiped once written). It answers one
// frame 'A', a JSON document: {"ok": result} or {"err": {"kind": "Imap"|"Smtp", "message": …}}. It
// runs with 1 GiB of address space and 30 s of processor time, and is killed once five network
// time limits have passed; a crash, a limit, a kill or an answer that cannot be read is the
// command's Imap (Smtp for a send) error with the closest client text. No thread waits for the
// child (platform/child_watch.hpp): the command's coroutine resumes when it has answered.
//
// Server texts in the answer have the account's password masked, copies with escapes or spaces
// included ("[mot de passe masqué]").

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "auth/auth.hpp"
#include "base/json.hpp"
#include "ipc/task.hpp"
#include "postel/postel.hpp"

namespace vx::postel {

enum class MailOp { Test, Fetch, FetchBody, Send };

struct MailRequest {
  MailOp op = MailOp::Test;
  PostelAccount account;
  std::uint32_t limit = 30;  // Fetch
  std::uint32_t uid = 0;     // FetchBody
  std::string to, subject, body;  // Send
};

inline constexpr std::string_view kPasswordMask = "[mot de passe masqué]";

// The request run in the child; its result as the child wrote it (null for Test and Send, the
// summaries newest first for Fetch, the MailBody for FetchBody).
Task<Result<Json>> in_mail_child(MailRequest request, std::unique_ptr<SecretString> password);

// The program run as the child: "valtrix-mail" beside the running executable unless set (a
// benchmark or a test outside the executable's folder).
void set_mail_child_program(std::string path);

// ---- the child's side ------------------------------------------------------------------------

// Reads the request frame from `in`, runs it, writes the answer frame to `out`; the exit status
// (0 whenever an answer was written).
int serve_mail_request(int in, int out);

}  // namespace vx::postel
