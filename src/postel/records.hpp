#pragma once
// Records of the mail module. Keys are camelCase here. No record carries a password: it stays in
// the credential store and travels only as a separate command argument.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// How a connection to a server is encrypted: TLS from the first byte (ports 993 and 465), or
// clear text until STARTTLS and TLS from then on (ports 143 and 587). There is no clear-text
// session: nothing is logged in before TLS.
enum class MailSecurity { Tls, Starttls };
template <>
struct EnumTexts<MailSecurity> {
  static constexpr std::array<std::string_view, 2> texts{"tls", "starttls"};
};

// How an account logs in to both servers: its password, or an OAuth2 access token (SASL XOAUTH2)
// from its provider, refreshed from the credential store.
enum class MailAuth { Password, Oauth2 };
template <>
struct EnumTexts<MailAuth> {
  static constexpr std::array<std::string_view, 2> texts{"password", "oauth2"};
};

struct PostelAccount {
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  bool use_tls = true;
  // The login name of both servers; empty: the address.
  std::string username;
  MailSecurity imap_security = MailSecurity::Tls;
  MailSecurity smtp_security = MailSecurity::Tls;
  MailAuth auth = MailAuth::Password;
  // The name both servers are logged in with.
  const std::string& login() const { return username.empty() ? email : username; }
  friend bool operator==(const PostelAccount&, const PostelAccount&) = default;
};
template <>
struct RecordSchema<PostelAccount> {
  static constexpr std::string_view name = "PostelAccount";
  static constexpr auto fields =
      std::make_tuple(field("id", &PostelAccount::id), field("email", &PostelAccount::email),
                      field("displayName", &PostelAccount::display_name), field("imapHost", &PostelAccount::imap_host),
                      field("imapPort", &PostelAccount::imap_port), field("smtpHost", &PostelAccount::smtp_host),
                      field("smtpPort", &PostelAccount::smtp_port), field("useTls", &PostelAccount::use_tls),
                      opt("username", &PostelAccount::username), opt("imapSecurity", &PostelAccount::imap_security),
                      opt("smtpSecurity", &PostelAccount::smtp_security), opt("auth", &PostelAccount::auth));
};

struct PostelAccountInput {
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  bool use_tls = true;
  std::string username;
  // Left out: STARTTLS on the ports that expect it (143, 587, 25), TLS from the first byte on any
  // other.
  std::optional<MailSecurity> imap_security;
  std::optional<MailSecurity> smtp_security;
  friend bool operator==(const PostelAccountInput&, const PostelAccountInput&) = default;
};
template <>
struct RecordSchema<PostelAccountInput> {
  static constexpr std::string_view name = "PostelAccountInput";
  static constexpr auto fields = std::make_tuple(
      field("email", &PostelAccountInput::email), field("displayName", &PostelAccountInput::display_name),
      field("imapHost", &PostelAccountInput::imap_host), field("imapPort", &PostelAccountInput::imap_port),
      field("smtpHost", &PostelAccountInput::smtp_host), field("smtpPort", &PostelAccountInput::smtp_port),
      field("useTls", &PostelAccountInput::use_tls), opt("username", &PostelAccountInput::username),
      opt("imapSecurity", &PostelAccountInput::imap_security), opt("smtpSecurity", &PostelAccountInput::smtp_security));
};

// A provider one signs in to with OAuth2: one of the table (`available` when this build was given
// its client id), its mail servers with it.
struct OauthProviderInfo {
  std::string id;
  std::string name;
  bool available = false;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  MailSecurity imap_security = MailSecurity::Tls;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  MailSecurity smtp_security = MailSecurity::Tls;
  friend bool operator==(const OauthProviderInfo&, const OauthProviderInfo&) = default;
};
template <>
struct RecordSchema<OauthProviderInfo> {
  static constexpr std::string_view name = "OauthProviderInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &OauthProviderInfo::id), field("name", &OauthProviderInfo::name),
      field("available", &OauthProviderInfo::available), field("imapHost", &OauthProviderInfo::imap_host),
      field("imapPort", &OauthProviderInfo::imap_port), field("imapSecurity", &OauthProviderInfo::imap_security),
      field("smtpHost", &OauthProviderInfo::smtp_host), field("smtpPort", &OauthProviderInfo::smtp_port),
      field("smtpSecurity", &OauthProviderInfo::smtp_security));
};

// A sign-in under way: its id, and the address the browser is to open (the provider's
// authorization page; it redirects to `redirectUri`, a listener on 127.0.0.1).
struct OauthStart {
  std::string flow;
  std::string url;
  std::string redirect_uri;
  std::string provider_name;
  friend bool operator==(const OauthStart&, const OauthStart&) = default;
};
template <>
struct RecordSchema<OauthStart> {
  static constexpr std::string_view name = "OauthStart";
  static constexpr auto fields = std::make_tuple(field("flow", &OauthStart::flow), field("url", &OauthStart::url),
                                                 field("redirectUri", &OauthStart::redirect_uri),
                                                 field("providerName", &OauthStart::provider_name));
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

// ---- the local copy ------------------------------------------------------------------------------

// A mailbox of the account. specialUse: "inbox", "sent", "drafts", "trash", "junk", "archive" or
// "". complete: every message of the server's folder is listed here (headers at least).
struct MailFolder {
  std::string id;
  std::string name;  // the server's name
  std::string display_name;
  std::string delimiter;
  std::string special_use;
  std::int64_t total = 0;
  std::int64_t unseen = 0;
  bool complete = false;
  std::int64_t synced_at = 0;
  friend bool operator==(const MailFolder&, const MailFolder&) = default;
};
template <>
struct RecordSchema<MailFolder> {
  static constexpr std::string_view name = "MailFolder";
  static constexpr auto fields = std::make_tuple(
      field("id", &MailFolder::id), field("name", &MailFolder::name), field("displayName", &MailFolder::display_name),
      field("delimiter", &MailFolder::delimiter), field("specialUse", &MailFolder::special_use),
      field("total", &MailFolder::total), field("unseen", &MailFolder::unseen),
      field("complete", &MailFolder::complete), field("syncedAt", &MailFolder::synced_at));
};

struct MailAddress {
  std::string name;
  std::string email;
  friend bool operator==(const MailAddress&, const MailAddress&) = default;
};
VX_RECORD_SCHEMA(MailAddress, name, email);

// The bits of MailItem::flags and of the store's flags column.
inline constexpr std::int64_t kFlagSeen = 1, kFlagAnswered = 2, kFlagFlagged = 4, kFlagDeleted = 8, kFlagDraft = 16,
                              kFlagForwarded = 32;

// One message of a folder's list (no body). threadId: the same for every message of one
// conversation.
struct MailItem {
  std::int64_t id = 0;
  std::string folder_id;
  std::uint32_t uid = 0;
  std::string thread_id;
  std::string subject;
  std::string from_name;
  std::string from_email;
  std::vector<MailAddress> to;
  std::int64_t date = 0;
  std::int64_t flags = 0;
  bool has_attachments = false;
  std::string snippet;
  bool body_local = false;
  friend bool operator==(const MailItem&, const MailItem&) = default;
};
template <>
struct RecordSchema<MailItem> {
  static constexpr std::string_view name = "MailItem";
  static constexpr auto fields =
      std::make_tuple(field("id", &MailItem::id), field("folderId", &MailItem::folder_id), field("uid", &MailItem::uid),
                      field("threadId", &MailItem::thread_id), field("subject", &MailItem::subject),
                      field("fromName", &MailItem::from_name), field("fromEmail", &MailItem::from_email),
                      field("to", &MailItem::to), field("date", &MailItem::date), field("flags", &MailItem::flags),
                      field("hasAttachments", &MailItem::has_attachments), field("snippet", &MailItem::snippet),
                      field("bodyLocal", &MailItem::body_local));
};

// too_large: a part of a message too large to fetch whole, left on the server; size is then its
// size as the server describes it (decoded, near enough), and it has no bytes here.
struct MailAttachmentInfo {
  std::int64_t index = 0;
  std::string name;
  std::string content_type;
  std::string content_id;
  bool inline_part = false;
  std::int64_t size = 0;
  bool too_large = false;
  friend bool operator==(const MailAttachmentInfo&, const MailAttachmentInfo&) = default;
};
template <>
struct RecordSchema<MailAttachmentInfo> {
  static constexpr std::string_view name = "MailAttachmentInfo";
  static constexpr auto fields = std::make_tuple(
      field("index", &MailAttachmentInfo::index), field("name", &MailAttachmentInfo::name),
      field("contentType", &MailAttachmentInfo::content_type), field("contentId", &MailAttachmentInfo::content_id),
      field("inline", &MailAttachmentInfo::inline_part), field("size", &MailAttachmentInfo::size),
      field("tooLarge", &MailAttachmentInfo::too_large));
};

// A message opened: its headers, its text and HTML parts as sent (the HTML is made safe where it
// is shown) and its attachments' descriptions.
struct MailMessage {
  MailItem item;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> reply_to;
  std::string message_id;
  std::string in_reply_to;
  std::string references;
  std::string text;
  std::string html;
  std::vector<MailAttachmentInfo> attachments;
  friend bool operator==(const MailMessage&, const MailMessage&) = default;
};
template <>
struct RecordSchema<MailMessage> {
  static constexpr std::string_view name = "MailMessage";
  static constexpr auto fields = std::make_tuple(
      field("item", &MailMessage::item), field("cc", &MailMessage::cc), field("replyTo", &MailMessage::reply_to),
      field("messageId", &MailMessage::message_id), field("inReplyTo", &MailMessage::in_reply_to),
      field("references", &MailMessage::references), field("text", &MailMessage::text),
      field("html", &MailMessage::html), field("attachments", &MailMessage::attachments));
};

// What one step of a folder's synchronisation did. more: call again for the rest.
struct MailSyncReport {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t removed = 0;
  bool reset = false;
  bool more = false;
  MailFolder folder;
  friend bool operator==(const MailSyncReport&, const MailSyncReport&) = default;
};
VX_RECORD_SCHEMA(MailSyncReport, added, updated, removed, reset, more, folder);

// The outcome of one server's test: ok, or the error's kind and text.
struct MailCheck {
  bool ok = false;
  std::string kind;
  std::string message;
  friend bool operator==(const MailCheck&, const MailCheck&) = default;
};
VX_RECORD_SCHEMA(MailCheck, ok, kind, message);
struct MailSettingsCheck {
  MailCheck imap;
  MailCheck smtp;
  friend bool operator==(const MailSettingsCheck&, const MailSettingsCheck&) = default;
};
VX_RECORD_SCHEMA(MailSettingsCheck, imap, smtp);

// An attachment of a message written: its bytes as base64 (data), or a part of a message of the
// local copy (message and index, for a forward).
struct OutgoingAttachment {
  std::string name;
  std::string content_type;
  std::optional<std::string> data;
  std::optional<std::int64_t> message;
  std::optional<std::int64_t> index;
  // A picture of the HTML body, which shows it as "cid:" + contentId.
  std::string content_id;
  friend bool operator==(const OutgoingAttachment&, const OutgoingAttachment&) = default;
};
template <>
struct RecordSchema<OutgoingAttachment> {
  static constexpr std::string_view name = "OutgoingAttachment";
  static constexpr auto fields =
      std::make_tuple(field("name", &OutgoingAttachment::name), opt("contentType", &OutgoingAttachment::content_type),
                      opt("data", &OutgoingAttachment::data), opt("message", &OutgoingAttachment::message),
                      opt("index", &OutgoingAttachment::index), opt("contentId", &OutgoingAttachment::content_id));
};

// A message written. Each recipient is one mailbox ("a@b" or "Name <a@b>"). replyOf: the local
// message answered ("reply") or passed on ("forward"), whose Message-ID and References the new
// message's In-Reply-To and References follow. draftId: the draft this message replaces. html:
// the formatted body (empty for a text alone), body then its text.
struct OutgoingMail {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string reply_to;
  std::string subject;
  std::string body;
  std::optional<std::int64_t> reply_of;
  std::string mode;
  std::vector<OutgoingAttachment> attachments;
  std::optional<std::int64_t> draft_id;
  std::string html;
  friend bool operator==(const OutgoingMail&, const OutgoingMail&) = default;
};
template <>
struct RecordSchema<OutgoingMail> {
  static constexpr std::string_view name = "OutgoingMail";
  static constexpr auto fields =
      std::make_tuple(field("to", &OutgoingMail::to), opt("cc", &OutgoingMail::cc), opt("bcc", &OutgoingMail::bcc),
                      opt("replyTo", &OutgoingMail::reply_to), field("subject", &OutgoingMail::subject),
                      field("body", &OutgoingMail::body), opt("replyOf", &OutgoingMail::reply_of),
                      opt("mode", &OutgoingMail::mode), opt("attachments", &OutgoingMail::attachments),
                      opt("draftId", &OutgoingMail::draft_id), opt("html", &OutgoingMail::html));
};

// After a send: whether the copy went to the Sent folder (the message itself is sent either way;
// sentCopyError then says why not).
struct MailSendReport {
  bool sent_copy = false;
  std::string sent_copy_error;
  friend bool operator==(const MailSendReport&, const MailSendReport&) = default;
};
template <>
struct RecordSchema<MailSendReport> {
  static constexpr std::string_view name = "MailSendReport";
  static constexpr auto fields = std::make_tuple(field("sentCopy", &MailSendReport::sent_copy),
                                                 field("sentCopyError", &MailSendReport::sent_copy_error));
};

// A message as the server holds it, for a .eml file: the name a save proposes and its bytes
// (base64).
struct MailSource {
  std::string save_name;
  std::string data;
  friend bool operator==(const MailSource&, const MailSource&) = default;
};
template <>
struct RecordSchema<MailSource> {
  static constexpr std::string_view name = "MailSource";
  static constexpr auto fields =
      std::make_tuple(field("saveName", &MailSource::save_name), field("data", &MailSource::data));
};

// A folder taken out to an .mbox file or one brought in: the messages written (or appended to
// the server), those left out (larger than a message may be here, or beyond the count an .mbox
// file holds), the bytes read or written, and the folder brought into.
struct MailTransferReport {
  std::int64_t messages = 0;
  std::int64_t skipped = 0;
  std::int64_t bytes = 0;
  std::string folder_id;
  friend bool operator==(const MailTransferReport&, const MailTransferReport&) = default;
};
template <>
struct RecordSchema<MailTransferReport> {
  static constexpr std::string_view name = "MailTransferReport";
  static constexpr auto fields =
      std::make_tuple(field("messages", &MailTransferReport::messages), field("skipped", &MailTransferReport::skipped),
                      field("bytes", &MailTransferReport::bytes), field("folderId", &MailTransferReport::folder_id));
};

// How far the local search reaches in a scope (an account, or one of its folders): its messages,
// and those whose text is not here (only their subject and people are searched here).
struct MailSearchReach {
  std::int64_t messages = 0;
  std::int64_t without_body = 0;
  friend bool operator==(const MailSearchReach&, const MailSearchReach&) = default;
};
template <>
struct RecordSchema<MailSearchReach> {
  static constexpr std::string_view name = "MailSearchReach";
  static constexpr auto fields = std::make_tuple(field("messages", &MailSearchReach::messages),
                                                 field("withoutBody", &MailSearchReach::without_body));
};

// The signature of an account, put under what it writes: formatted (html, empty for none) and as
// text (for a message without format, and the text part of one with).
struct MailSignature {
  std::string text;
  std::string html;
  friend bool operator==(const MailSignature&, const MailSignature&) = default;
};
VX_RECORD_SCHEMA(MailSignature, text, html);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_POSTEL_RECORDS(X) X(PostelAccount) X(PostelAccountInput) X(MailSummary) X(MailBody) X(MailFolder) X(MailAddress) X(MailItem) X(MailAttachmentInfo) X(MailMessage) X(MailSyncReport) X(MailCheck) X(MailSettingsCheck) X(OutgoingAttachment) X(OutgoingMail) X(MailSendReport) X(OauthProviderInfo) X(OauthStart) X(MailSource) X(MailTransferReport) X(MailSearchReach) X(MailSignature)
// clang-format on
VX_POSTEL_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
