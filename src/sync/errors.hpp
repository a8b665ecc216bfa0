#pragma once
// The error of sync.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".
// Target: the target failed (its kind's name and detail in the message, never a password);
// Refused: a file of the target was refused (its reason and name); WrongSecret: the password or
// the recovery phrase opens no envelope of the target; NotSetUp: this database has no sync yet.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_SYNC_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(Target) X(Refused) \
  X(WrongSecret) X(NotSetUp) X(AlreadyInitialized) X(OtherAccount) X(Internal)
// clang-format on

struct SyncError {
  VX_ERROR_FRAME(SyncError, VX_SYNC_ERROR_KINDS);
};

VX_ERROR_TRAITS(SyncError)

}  // namespace vx
