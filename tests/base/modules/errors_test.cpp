/*
 * Checks how the error types of several modules become JSON and turn into one another. from_app
 * maps an AppError to a module's own error, app_error_from_auth_error goes from an authentication
 * error to an AppError, and to_ipc gives an object with `kind` and, where the error carries
 * something, `message`. Texts are compared byte for byte, so renaming a kind, reordering members
 * or rewording a message fails here.
 */
#include <gtest/gtest.h>

#include "auth/errors.hpp"
#include "base/error.hpp"
#include "bi/errors.hpp"
#include "db/errors.hpp"
#include "filra/errors.hpp"
#include "mindro/errors.hpp"
#include "plan_action/errors.hpp"
#include "postel/errors.hpp"

namespace vx {
namespace {

TEST(ErrorForms, JsonFormsAndConversions) {
  struct Case {
    Json form;
    std::string expected;
  };
  using AK = AuthError::Kind;
  // The mapping differs by target: not_found becomes PathNotAllowed for FilraError but stays
  // NotFound for ActionError. permission_denied becomes SessionRequired for StoreError and
  // PostelError, and its text is dropped. A kind with no counterpart can fold into Internal with a
  // prefix, as "crypto: abc" shows. `message` is not always a string: it is the number -3 for the
  // descendants limit and an object for a corrupted salt, whose arguments are the size found, then
  // the size expected. Conversions from AuthError carry its French display text.
  std::vector<Case> cases = {
      {to_ipc(StoreError::session_required()), R"({"kind":"SessionRequired"})"},
      {to_ipc(from_app<StoreError>(AppError::crypto("abc"))), R"({"kind":"Internal","message":"crypto: abc"})"},
      {to_ipc(from_app<StoreError>(AppError::db("x"))), R"({"kind":"DatabaseError","message":"x"})"},
      {to_ipc(from_app<StoreError>(AppError::permission_denied("no active tenant context (login required)"))),
       R"({"kind":"SessionRequired"})"},
      {to_ipc(from_app<FilraError>(AppError::not_found("p"))), R"({"kind":"PathNotAllowed","message":"p"})"},
      {to_ipc(FilraError::descendants_limit_exceeded(-3)), R"({"kind":"DescendantsLimitExceeded","message":-3})"},
      {to_ipc(ActionError::max_depth_exceeded()), R"({"kind":"MaxDepthExceeded"})"},
      {to_ipc(ActionError::invalid_cursor("c")), R"({"kind":"InvalidCursor","message":"c"})"},
      {to_ipc(from_app<ActionError>(AppError::not_found("t"))), R"({"kind":"NotFound","message":"t"})"},
      {to_ipc(BiError::session_required()), R"({"kind":"SessionRequired"})"},
      {to_ipc(bi::bi_timeout_error("5 s")), R"({"kind":"Timeout","message":"5 s"})"},
      {to_ipc(from_app<MindroError>(AppError::invalid_input("i"))), R"({"kind":"InvalidInput","message":"i"})"},
      {to_ipc(MindroError::session_required()), R"({"kind":"SessionRequired"})"},
      {to_ipc(from_app<PostelError>(AppError::permission_denied("p"))), R"({"kind":"SessionRequired"})"},
      {to_ipc(PostelError::text(PostelError::Kind::Imap, "refused")), R"({"kind":"Imap","message":"refused"})"},
      {to_ipc(AuthError::session_required()), R"({"kind":"SessionRequired"})"},
      {to_ipc(AuthError::database("d")), R"({"kind":"Database","message":"d"})"},
      {to_ipc(AuthError::salt_corrupted(16, 32)), R"({"kind":"SaltCorrupted","message":{"expected":32,"got":16}})"},
      {to_ipc(AuthError::unsupported_format_version(3)), R"({"kind":"UnsupportedFormatVersion","message":3})"},
      {to_ipc(AuthError::plain(AK::InvalidCredentials)), R"({"kind":"InvalidCredentials"})"},
      {to_ipc(app_error_from_auth_error(AuthError::plain(AK::InvalidCredentials))),
       R"({"kind":"InvalidInput","message":"Identifiants invalides"})"},
      {to_ipc(app_error_from_auth_error(AuthError::session_required())),
       R"({"kind":"PermissionDenied","message":"Session requise — utilisateur non authentifié"})"},
      {to_ipc(app_error_from_auth_error(AuthError::text(AK::EnvelopeCrypto, "e"))),
       R"({"kind":"Crypto","message":"Enveloppe : erreur crypto : e"})"},
      {to_ipc(app_error_from_auth_error(AuthError::plain(AK::UserNotFound))),
       R"({"kind":"NotFound","message":"Utilisateur introuvable"})"},
      {to_ipc(app_error_from_auth_error(AuthError::database("d"))), R"({"kind":"Db","message":"Erreur DB : d"})"},
      {to_ipc(app_error_from_join_error("task 7 panicked")),
       R"({"kind":"Internal","message":"task join error: task 7 panicked"})"},
  };
  // EXPECT rather than ASSERT, so one wrong form does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(write_json(c.form), c.expected);
}

// The result form of the conversion keeps a value (or a void success) and converts the error alone.
TEST(ErrorForms, ResultConversion) {
  // The value type is taken from the argument; only the target error type is named at the call.
  Expected<int, StoreError> ok = from_app<StoreError>(Expected<int, AppError>(7));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  // Expected<void, ...> has no value to carry over, so success itself is what must survive.
  Expected<void, FilraError> done = from_app<FilraError>(Expected<void, AppError>());
  EXPECT_TRUE(done.has_value());
  Expected<void, FilraError> missing =
      from_app<FilraError>(Expected<void, AppError>(std::unexpected(AppError::not_found("q"))));
  ASSERT_FALSE(missing.has_value());
  // Same mapping as for a bare error: not_found turns into PathNotAllowed and keeps its text.
  EXPECT_EQ(missing.error(), FilraError::text(FilraError::Kind::PathNotAllowed, "q"));
  // Converting to AppError itself changes nothing, so generic code can call from_app without
  // treating that type apart.
  EXPECT_EQ(from_app<AppError>(AppError::db("same")), AppError::db("same"));
}

// A kind past the end of the list (a value no list names) reads as Internal rather than past the table.
TEST(ErrorForms, KindNames) {
  EXPECT_EQ(StoreError::not_found("n").kind_name(), "NotFound");
  EXPECT_EQ(AuthError::plain(AuthError::Kind::EnvelopesFileInvalid).kind_name(), "EnvelopesFileInvalid");
  // The cast makes a value outside the enumeration, as damaged or mismatched data could; looking
  // up its name must stay within the table.
  EXPECT_EQ(BiError::plain(static_cast<BiError::Kind>(42)).kind_name(), "Internal");
}

// Display texts are for people and differ from the JSON form: AppError puts an English label
// before its message, while AuthError writes whole French sentences, some with the stored values
// filled in. For salt_corrupted(16, 32) the first number is the size found and the second the size
// expected. These sentences also reach the interface through app_error_from_auth_error, so a
// rewording here changes `message` there.
TEST(ErrorForms, DisplayTexts) {
  EXPECT_EQ(AppError::db("x").display(), "Database error: x");
  EXPECT_EQ(AppError::permission_denied("y").display(), "Permission denied: y");
  EXPECT_EQ(AuthError::salt_corrupted(16, 32).display(), "Salt corrompu : taille 16 bytes, attendu 32");
  EXPECT_EQ(AuthError::unknown_argon2_version(16).display(), "Version Argon2 inconnue: 16 (supportées: 19)");
  EXPECT_EQ(AuthError::text(AuthError::Kind::UnknownAlgorithm, "argon2i").display(),
            "Algorithme inconnu: argon2i (attendu 'Argon2id')");
  EXPECT_EQ(AuthError::plain(AuthError::Kind::AlreadyInitialized).display(),
            "Application déjà initialisée \u2014 utilisez login");
}

}  // namespace
}  // namespace vx
