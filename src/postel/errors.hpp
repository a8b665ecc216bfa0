#pragma once
// The error of the mail module.
//
// SignIn: an OAuth2 account whose provider no longer accepts its sign-in (a refresh token expired
// or revoked): the user must sign in again.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_POSTEL_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(Keyring) X(Imap) X(Smtp) X(SignIn) X(Internal)
// clang-format on

struct PostelError {
  VX_ERROR_FRAME(PostelError, VX_POSTEL_ERROR_KINDS);
};

VX_ERROR_TRAITS(PostelError)

}  // namespace vx
