/*
 * Turns a mail request into the bytes sent to the child and back, and sets the limits put on the
 * exchange. mail_input writes one JSON line followed by the raw password, and split_mail_input
 * accepts that payload only when every field it looks up is present with the expected type. Both
 * sides name the operation through the same table, so a key or name changed in one function must
 * change in the other. The remaining functions give each operation its largest answer and its
 * count of network steps.
 */
#include "postel/child/protocol.hpp"

#include "base/codec.hpp"
#include "base/json.hpp"
#include "postel/records.hpp"

namespace vx::postel {
namespace {

// Indexed by MailOp's value, so the names must stay in the enum's order: Fetch is 1 and travels as
// "fetch". The assertion below checks the count only, and two swapped names would still compile.
constexpr std::string_view kOps[] = {"test",        "fetch",    "body", "send",    "folders", "sync",
                                     "bodies",      "flags",    "move", "expunge", "append",  "search",
                                     "sendMessage", "testSmtp", "raw",  "import"};
static_assert(std::size(kOps) == kMailOpCount);

}  // namespace

std::size_t max_mail_answer(MailOp op) {
  switch (op) {
    case MailOp::Fetch:
    case MailOp::Sync:
    case MailOp::Folders:
    case MailOp::Search: return kMaxSummariesAnswer;
    case MailOp::FetchBody:
    case MailOp::Raw:
    case MailOp::Bodies: return kMaxBodyAnswer;
    case MailOp::SendMessage: return kMaxComposedAnswer;
    default: return kMaxOtherAnswer;
  }
}

// Fetch on a new STARTTLS connection that logs out counts 2 + 6 + 1 = 9 steps; on a kept session
// that stays open, 2 + 1 = 3.
int imap_steps(MailOp op, bool connect, bool starttls, bool logout) {
  int steps = 0;
  switch (op) {
    case MailOp::Test: steps = 1; break;
    case MailOp::Fetch:
    case MailOp::FetchBody:
    case MailOp::Search: steps = 2; break;
    case MailOp::Bodies:
    case MailOp::Flags:
    case MailOp::Expunge:
    case MailOp::Append: steps = 3; break;
    case MailOp::Move: steps = 4; break;
    case MailOp::Raw: steps = 3; break;
    case MailOp::Folders:
    case MailOp::Import:
    case MailOp::Sync: steps = kLongRequestSteps + 2; break;
    default: steps = 1; break;
  }
  if (connect) steps += starttls ? 6 : 2;
  // On a kept session the INBOX requests ask for news first, and select the folder after it when
  // the server refuses that.
  const bool inbox = op == MailOp::Test || op == MailOp::Fetch || op == MailOp::FetchBody;
  if (!connect && inbox) steps += 1;
  if (logout) steps += 1;
  return steps;
}

std::string mail_input(const MailRequest& r, std::chrono::milliseconds timeout,
                       const std::vector<std::string>& dial_failures, std::string_view password) {
  // Arguments that are not an object go out as an empty one, because split_mail_input refuses the
  // whole request otherwise.
  Json line{{"op", kOps[static_cast<int>(r.op)]},
            {"dial", dial_failures},
            {"account", encode_json(r.account)},
            {"limit", r.limit},
            {"uid", r.uid},
            {"to", r.to},
            {"subject", r.subject},
            {"body", r.body},
            {"args", r.args.is_object() ? r.args : Json::object()},
            {"keep", r.keep},
            {"timeoutMs", timeout.count()}};
  std::string out = write_json(line);
  // Room for the newline and the password is taken first, so appending them never reallocates and
  // leaves password bytes in a freed buffer.
  out.reserve(out.size() + 1 + password.size());
  out.push_back('\n');
  out.append(password);
  return out;
}

std::optional<MailInput> split_mail_input(std::string_view input) {
  // JSON escapes line breaks inside strings, so the first raw newline ends the request; later ones
  // belong to the password.
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  auto line = parse_json(input.substr(0, nl));
  if (!line || !line->is_object()) return std::nullopt;
  MailInput in;
  const Json& j = *line;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto op = text("op");
  if (!op) return std::nullopt;
  bool known = false;
  for (int i = 0; i < kMailOpCount; ++i) {
    if (*op == kOps[i]) in.request.op = static_cast<MailOp>(i), known = true;
  }
  if (!known) return std::nullopt;
  auto account = j.find("account");
  if (account == j.end()) return std::nullopt;
  auto a = decode_json<PostelAccount>(*account);
  if (!a) return std::nullopt;
  in.request.account = std::move(*a);
  for (auto [key, into] : {std::pair{"limit", &in.request.limit}, std::pair{"uid", &in.request.uid}}) {
    auto it = j.find(key);
    // Checked before the narrowing cast: 4294967296 would otherwise become 0.
    if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    *into = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  auto to = text("to"), subject = text("subject"), body = text("body");
  if (!to || !subject || !body) return std::nullopt;
  in.request.to = std::move(*to);
  in.request.subject = std::move(*subject);
  in.request.body = std::move(*body);
  auto dial = j.find("dial");
  if (dial == j.end() || !dial->is_array()) return std::nullopt;
  for (const auto& f : *dial) {
    if (!f.is_string()) return std::nullopt;
    in.dial_failures.push_back(f.get<std::string>());
  }
  auto args = j.find("args");
  if (args == j.end() || !args->is_object()) return std::nullopt;
  in.request.args = *args;
  auto keep = j.find("keep");
  if (keep == j.end() || !keep->is_boolean()) return std::nullopt;
  in.request.keep = keep->get<bool>();
  auto t = j.find("timeoutMs");
  if (t == j.end() || !t->is_number_integer() || t->get<std::int64_t>() <= 0) return std::nullopt;
  in.timeout = std::chrono::milliseconds(t->get<std::int64_t>());
  // Copied last, once nothing more can be refused, so a rejected payload leaves no second copy of
  // the password. The password may be empty.
  in.password = std::string(input.substr(nl + 1));
  return in;
}

}  // namespace vx::postel
