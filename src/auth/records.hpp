/*
 * Plain value types that carry the answers of the account, backup and database commands, each
 * paired with a RecordSchema that ties its members to key names. Where the member names serve as
 * keys, VX_RECORD_SCHEMA builds the schema; a record whose keys differ or whose id needs a codec
 * spells the specialisation out. The VX_AUTH_RECORDS list is expanded here with VX_RECORD_EXTERN
 * and in records.cpp with VX_RECORD_INSTANTIATE, so a new record goes into that list as well as
 * getting its schema.
 */
#pragma once
// Records of the accounts, backups, database checks and lineage: what the account and store
// commands answer. UserProfile and UserRecord write their 16-byte ids in the hyphenated form;
// the backup records use camelCase keys.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records.hpp"

namespace vx {

struct UserProfile {
  Uuid16 user_id{};
  std::string display_name;
  std::string email;
  // Epoch milliseconds. create_user fills created_at and updated_at from one clock reading, so a
  // new account shows them equal.
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};
template <>
struct RecordSchema<UserProfile> {
  static constexpr std::string_view name = "UserProfile";
  // Spelled out because user_id needs HyphenatedUuidCodec. The quoted keys are what a reader of
  // the reply sees: renaming a member leaves them alone, editing a string changes the reply.
  static constexpr auto fields =
      std::make_tuple(field_as<HyphenatedUuidCodec>("user_id", &UserProfile::user_id),
                      field("display_name", &UserProfile::display_name), field("email", &UserProfile::email),
                      field("created_at", &UserProfile::created_at), field("updated_at", &UserProfile::updated_at));
};

// The one value that carries the recovery phrase out of the core; the command layer wipes it once
// the reply is written (see SecretReply).
struct CreateUserResult {
  UserProfile profile;
  std::string recovery_phrase;
};
VX_RECORD_SCHEMA(CreateUserResult, profile, recovery_phrase);
template <>
struct SecretReply<CreateUserResult> {
  static constexpr bool enabled = true;
  // Clears the phrase in place, hence the non-const reference; the profile stays as it is.
  static void wipe(CreateUserResult& r) { wipe_string(r.recovery_phrase); }
};

struct UserRecord {
  Uuid16 id{};
  std::string display_name;
  // Can be absent, where UserProfile carries an empty string instead (see profile_of).
  std::optional<std::string> email;
  friend bool operator==(const UserRecord&, const UserRecord&) = default;
};
template <>
struct RecordSchema<UserRecord> {
  static constexpr std::string_view name = "UserRecord";
  static constexpr auto fields =
      std::make_tuple(field_as<HyphenatedUuidCodec>("id", &UserRecord::id),
                      field("display_name", &UserRecord::display_name), field("email", &UserRecord::email));
};

struct DbHealth {
  std::int64_t schema_version = 0;
  std::int64_t latest_schema_version = 0;
  bool ok = false;
  friend bool operator==(const DbHealth&, const DbHealth&) = default;
};
VX_RECORD_SCHEMA(DbHealth, schema_version, latest_schema_version, ok);

struct BackupCreated {
  std::string path;
  std::uint64_t file_size = 0;
  std::int64_t created_at = 0;
  friend bool operator==(const BackupCreated&, const BackupCreated&) = default;
};
template <>
struct RecordSchema<BackupCreated> {
  static constexpr std::string_view name = "BackupCreated";
  // By hand because the keys fileSize and createdAt differ from the member names file_size and
  // created_at.
  static constexpr auto fields =
      std::make_tuple(field("path", &BackupCreated::path), field("fileSize", &BackupCreated::file_size),
                      field("createdAt", &BackupCreated::created_at));
};

struct AutoBackupCreated {
  std::string path;
  std::uint64_t file_size = 0;
  std::int64_t created_at = 0;
  std::uint64_t removed = 0;
  friend bool operator==(const AutoBackupCreated&, const AutoBackupCreated&) = default;
};
template <>
struct RecordSchema<AutoBackupCreated> {
  static constexpr std::string_view name = "AutoBackupCreated";
  // The three keys of BackupCreated plus removed. The two schemas share no code, so a key changed
  // in one has to be changed in the other to keep them alike.
  static constexpr auto fields = std::make_tuple(
      field("path", &AutoBackupCreated::path), field("fileSize", &AutoBackupCreated::file_size),
      field("createdAt", &AutoBackupCreated::created_at), field("removed", &AutoBackupCreated::removed));
};

struct BackupInspection {
  std::int64_t created_at = 0;
  std::string app_version;
  std::uint64_t payload_size = 0;
  std::uint32_t format_version = 0;
  friend bool operator==(const BackupInspection&, const BackupInspection&) = default;
};
template <>
struct RecordSchema<BackupInspection> {
  static constexpr std::string_view name = "BackupInspection";
  static constexpr auto fields = std::make_tuple(
      field("createdAt", &BackupInspection::created_at), field("appVersion", &BackupInspection::app_version),
      field("payloadSize", &BackupInspection::payload_size), field("formatVersion", &BackupInspection::format_version));
};

struct LineageEntry {
  std::string document_id;
  std::string origin_id;
  std::string audience;
  std::int64_t created_at = 0;
  friend bool operator==(const LineageEntry&, const LineageEntry&) = default;
};
// Macro form, so the keys are the member names in snake_case, unlike the camelCase of the backup
// records above.
VX_RECORD_SCHEMA(LineageEntry, document_id, origin_id, audience, created_at);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_AUTH_RECORDS(X) X(UserProfile) X(CreateUserResult) X(UserRecord) X(DbHealth) X(BackupCreated) \
   X(AutoBackupCreated) X(BackupInspection) X(LineageEntry)
// clang-format on
VX_AUTH_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
