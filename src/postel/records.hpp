#pragma once
// Records of the mail module. Keys are camelCase here. No record carries a password: it stays in
// the credential store and travels only as a separate command argument.

#include <cstdint>
#include <string>
#include <tuple>

#include "base/records.hpp"

namespace vx {

struct PostelAccount {
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  bool use_tls = true;
  friend bool operator==(const PostelAccount&, const PostelAccount&) = default;
};
template <>
struct RecordSchema<PostelAccount> {
  static constexpr std::string_view name = "PostelAccount";
  static constexpr auto fields =
      std::make_tuple(field("id", &PostelAccount::id), field("email", &PostelAccount::email),
                      field("displayName", &PostelAccount::display_name), field("imapHost", &PostelAccount::imap_host),
                      field("imapPort", &PostelAccount::imap_port), field("smtpHost", &PostelAccount::smtp_host),
                      field("smtpPort", &PostelAccount::smtp_port), field("useTls", &PostelAccount::use_tls));
};

struct PostelAccountInput {
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  bool use_tls = true;
  friend bool operator==(const PostelAccountInput&, const PostelAccountInput&) = default;
};
template <>
struct RecordSchema<PostelAccountInput> {
  static constexpr std::string_view name = "PostelAccountInput";
  static constexpr auto fields = std::make_tuple(
      field("email", &PostelAccountInput::email), field("displayName", &PostelAccountInput::display_name),
      field("imapHost", &PostelAccountInput::imap_host), field("imapPort", &PostelAccountInput::imap_port),
      field("smtpHost", &PostelAccountInput::smtp_host), field("smtpPort", &PostelAccountInput::smtp_port),
      field("useTls", &PostelAccountInput::use_tls));
};

// snippet is always empty; date is the server's arrival time, 0 when unknown.
struct MailSummary {
  std::uint32_t uid = 0;
  std::string from_name;
  std::string from_email;
  std::string subject;
  std::string snippet;
  std::int64_t date = 0;
  friend bool operator==(const MailSummary&, const MailSummary&) = default;
};
template <>
struct RecordSchema<MailSummary> {
  static constexpr std::string_view name = "MailSummary";
  static constexpr auto fields =
      std::make_tuple(field("uid", &MailSummary::uid), field("fromName", &MailSummary::from_name),
                      field("fromEmail", &MailSummary::from_email), field("subject", &MailSummary::subject),
                      field("snippet", &MailSummary::snippet), field("date", &MailSummary::date));
};

struct MailBody {
  std::uint32_t uid = 0;
  std::string body;
  friend bool operator==(const MailBody&, const MailBody&) = default;
};
VX_RECORD_SCHEMA(MailBody, uid, body);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_POSTEL_RECORDS(X) X(PostelAccount) X(PostelAccountInput) X(MailSummary) X(MailBody)
// clang-format on
VX_POSTEL_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
