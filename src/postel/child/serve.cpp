// The child's side of the mail exchanges: one request in, one answer out (see mail_child.hpp).

#include <signal.h>

#include <new>
#include <string>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "platform/child_process.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/child/protocol.hpp"
#include "postel/errors.hpp"
#include "postel/imap/imap_client.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/tls_stream.hpp"
#include "postel/records.hpp"
#include "postel/smtp/smtp_client.hpp"

namespace vx::postel {
namespace {

// Login and INBOX selected, then work(session, exists); LOGOUT after a success only (a failed
// session is closed without it).
template <class F>
auto in_inbox(const PostelAccount& account, std::string_view password, F work)
    -> std::invoke_result_t<F&, ImapSession&, std::uint32_t> {
  VX_TRY(ImapSession session, open_imap_session(account, password));
  VX_TRY(std::uint32_t exists, select_inbox(session));
  auto out = work(session, exists);
  if (out) imap_logout(session);
  return out;
}

Result<Json> run(const MailRequest& req, std::string_view password) {
  switch (req.op) {
    case MailOp::Test:
      return in_inbox(req.account, password, [](ImapSession&, std::uint32_t) -> Result<Json> { return Json(nullptr); });
    case MailOp::Fetch:
      return in_inbox(req.account, password, [&](ImapSession& s, std::uint32_t exists) -> Result<Json> {
        if (exists == 0) return Json::array();
        VX_TRY(auto list, fetch_summaries(s, newest_sequence_set(exists, req.limit)));
        sort_summaries_newest_first(list);
        return encode_json(list);
      });
    case MailOp::FetchBody:
      return in_inbox(req.account, password, [&](ImapSession& s, std::uint32_t) -> Result<Json> {
        VX_TRY(std::string raw, fetch_raw_message(s, req.uid));
        MailBody body{req.uid, raw.empty() ? std::string() : readable_body(raw)};
        std::string().swap(raw);
        return encode_json(body);
      });
    case MailOp::Send: {
      auto sent = send_postel_mail(req.account, password, req.to, req.subject, req.body);
      if (!sent) return std::unexpected(std::move(sent.error()));
      return Json(nullptr);
    }
  }
  return std::unexpected(PostelError::internal("unknown mail request"));
}

}  // namespace

int serve_mail_request(int in, int out) {
  // A server that closes its end must cost a write error, not this process.
  ::signal(SIGPIPE, SIG_IGN);
  MailOp op = MailOp::Test;
  try {
    platform::FrameReader reader(kMaxMailRequestBytes);
    auto request = reader.next_from_fd(in);
    if (!request || request->tag != 'R') return 3;
    // Nothing more comes from the parent: should it go, this child goes too.
    platform::exit_when_parent_goes(in);
    auto split = split_mail_input(request->payload);
    wipe_string(request->payload);
    if (!split) return 3;
    op = split->request.op;
    set_network_timeout(split->timeout);
    Result<Json> result = run(split->request, split->password);
    wipe_string(split->password);
    Json answer = Json::object();
    if (result) {
      answer["ok"] = std::move(*result);
    } else {
      answer["err"] = serialize_postel_error(result.error());
    }
    return platform::write_frame(out, 'A', write_json(answer)) ? 0 : 3;
  } catch (const std::bad_alloc&) {
    // Written without allocating: the memory limit is what ended the work.
    const std::string_view text = op == MailOp::Send ? R"({"err":{"kind":"Smtp","message":"out of memory"}})"
                                                     : R"({"err":{"kind":"Imap","message":"out of memory"}})";
    return platform::write_frame(out, 'A', text) ? 0 : 3;
  }
}

}  // namespace vx::postel
