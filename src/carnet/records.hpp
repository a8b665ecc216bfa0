#pragma once
// Records of the contacts module. Keys are camelCase here. No record carries a password: a
// CardDAV book's stays in the credential store and travels only as a separate command argument.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// An address or a telephone number of a contact, with its kind as the card says it ("work",
// "home", "cell"; lower case, several joined by ","), and whether it is the preferred one.
struct ContactValue {
  std::string value;
  std::string type;
  bool pref = false;
  friend bool operator==(const ContactValue&, const ContactValue&) = default;
};
template <>
struct RecordSchema<ContactValue> {
  static constexpr std::string_view name = "ContactValue";
  static constexpr auto fields = std::make_tuple(field("value", &ContactValue::value), opt("type", &ContactValue::type),
                                                 opt("pref", &ContactValue::pref));
};

// A contact, or a group ("group"): the UIDs of its members, contacts of the same book.
struct Contact {
  std::string id;
  std::string book_id;
  std::string uid;
  std::string kind = "individual";
  std::string full_name;
  std::string given_name;
  std::string family_name;
  std::string organization;
  std::string title;
  std::string note;
  std::string birthday;
  std::vector<ContactValue> emails;
  std::vector<ContactValue> phones;
  std::vector<std::string> members;
  std::int64_t use_count = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const Contact&, const Contact&) = default;
};
template <>
struct RecordSchema<Contact> {
  static constexpr std::string_view name = "Contact";
  static constexpr auto fields = std::make_tuple(
      field("id", &Contact::id), field("bookId", &Contact::book_id), field("uid", &Contact::uid),
      field("kind", &Contact::kind), field("fullName", &Contact::full_name), field("givenName", &Contact::given_name),
      field("familyName", &Contact::family_name), field("organization", &Contact::organization),
      field("title", &Contact::title), field("note", &Contact::note), field("birthday", &Contact::birthday),
      field("emails", &Contact::emails), field("phones", &Contact::phones), field("members", &Contact::members),
      field("useCount", &Contact::use_count), field("updatedAt", &Contact::updated_at));
};

// A contact written: fullName may be empty when a name or an address gives one.
struct ContactInput {
  std::string kind = "individual";
  std::string full_name;
  std::string given_name;
  std::string family_name;
  std::string organization;
  std::string title;
  std::string note;
  std::string birthday;
  std::vector<ContactValue> emails;
  std::vector<ContactValue> phones;
  std::vector<std::string> members;
  friend bool operator==(const ContactInput&, const ContactInput&) = default;
};
template <>
struct RecordSchema<ContactInput> {
  static constexpr std::string_view name = "ContactInput";
  static constexpr auto fields = std::make_tuple(
      opt("kind", &ContactInput::kind), opt("fullName", &ContactInput::full_name),
      opt("givenName", &ContactInput::given_name), opt("familyName", &ContactInput::family_name),
      opt("organization", &ContactInput::organization), opt("title", &ContactInput::title),
      opt("note", &ContactInput::note), opt("birthday", &ContactInput::birthday), opt("emails", &ContactInput::emails),
      opt("phones", &ContactInput::phones), opt("members", &ContactInput::members));
};

// An address book: "local", or "carddav" (url: its collection; serverUrl and username: how it
// was reached). accountId: the mail account it belongs to; collected: that account's book of the
// addresses written to.
struct AddressBook {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> account_id;
  bool collected = false;
  std::optional<std::string> url;
  std::optional<std::string> server_url;
  std::optional<std::string> username;
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_error;
  std::int64_t contact_count = 0;
  friend bool operator==(const AddressBook&, const AddressBook&) = default;
};
template <>
struct RecordSchema<AddressBook> {
  static constexpr std::string_view name = "AddressBook";
  static constexpr auto fields = std::make_tuple(
      field("id", &AddressBook::id), field("kind", &AddressBook::kind), field("name", &AddressBook::name),
      field("accountId", &AddressBook::account_id), field("collected", &AddressBook::collected),
      field("url", &AddressBook::url), field("serverUrl", &AddressBook::server_url),
      field("username", &AddressBook::username), field("lastSyncAt", &AddressBook::last_sync_at),
      field("lastError", &AddressBook::last_error), field("contactCount", &AddressBook::contact_count));
};

// A CardDAV server to find address books on: its address (or the address book's own) and the
// login; accountId: the mail account the books found belong to.
struct CardDavInput {
  std::string server_url;
  std::string username;
  std::optional<std::string> account_id;
  friend bool operator==(const CardDavInput&, const CardDavInput&) = default;
};
template <>
struct RecordSchema<CardDavInput> {
  static constexpr std::string_view name = "CardDavInput";
  static constexpr auto fields =
      std::make_tuple(field("serverUrl", &CardDavInput::server_url), field("username", &CardDavInput::username),
                      field("accountId", &CardDavInput::account_id));
};

// One completion of a recipient: a contact's address ("Name <a@b>" in mailbox), or a group, whose
// members' mailboxes are all put in the field.
struct RecipientSuggestion {
  std::string contact_id;
  std::string name;
  std::string email;
  std::string mailbox;
  bool group = false;
  std::vector<std::string> members;
  friend bool operator==(const RecipientSuggestion&, const RecipientSuggestion&) = default;
};
template <>
struct RecordSchema<RecipientSuggestion> {
  static constexpr std::string_view name = "RecipientSuggestion";
  static constexpr auto fields =
      std::make_tuple(field("contactId", &RecipientSuggestion::contact_id), field("name", &RecipientSuggestion::name),
                      field("email", &RecipientSuggestion::email), field("mailbox", &RecipientSuggestion::mailbox),
                      field("group", &RecipientSuggestion::group), field("members", &RecipientSuggestion::members));
};

// After a .vcf import: the cards added, those that replaced a card of the same UID, and the ones
// refused with why.
struct VcfImportReport {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::vector<std::string> errors;
  friend bool operator==(const VcfImportReport&, const VcfImportReport&) = default;
};
VX_RECORD_SCHEMA(VcfImportReport, added, updated, errors);

// After a CardDAV synchronisation of one book.
struct ContactSyncReport {
  std::int64_t received = 0;
  std::int64_t sent = 0;
  std::int64_t deleted_here = 0;
  std::int64_t deleted_there = 0;
  std::vector<std::string> errors;
  friend bool operator==(const ContactSyncReport&, const ContactSyncReport&) = default;
};
template <>
struct RecordSchema<ContactSyncReport> {
  static constexpr std::string_view name = "ContactSyncReport";
  static constexpr auto fields = std::make_tuple(
      field("received", &ContactSyncReport::received), field("sent", &ContactSyncReport::sent),
      field("deletedHere", &ContactSyncReport::deleted_here), field("deletedThere", &ContactSyncReport::deleted_there),
      field("errors", &ContactSyncReport::errors));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_CARNET_RECORDS(X) X(ContactValue) X(Contact) X(ContactInput) X(AddressBook) X(CardDavInput) X(RecipientSuggestion) X(VcfImportReport) X(ContactSyncReport)
// clang-format on
VX_CARNET_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
