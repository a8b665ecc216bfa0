/*
 * Keeps a tenant's mail accounts in two places joined only by the account id: the settings in a
 * row of postel_accounts, the password or OAuth2 tokens in the platform's credential store.
 * Writers change the row first and the credential entry second, with no transaction over both, so
 * a failure of the second leaves the row as already written. Input passes through account_of,
 * which trims it and settles the security of each connection, and account_params, which turns it
 * into the values insert and update share. No parameter list here carries :thex; that is left to
 * the tenant-scoped connection.
 */
#include "postel/store/accounts.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "platform/credential_store.hpp"
#include "postel/errors.hpp"
#include "postel/mail/text.hpp"

namespace vx::postel {
namespace {

// A port keeps its low sixteen bits.
std::uint16_t port_column(db::RowReader& r, int i) { return static_cast<std::uint16_t>(r.int64(i) & 0xFFFF); }

// Anything but "starttls" is TLS from the first byte.
MailSecurity security_column(db::RowReader& r, int i) {
  return r.text(i) == "starttls" ? MailSecurity::Starttls : MailSecurity::Tls;
}

// Any text but "oauth2" means a login by password. The word must stay the one that
// save_oauth_account and kSetOauth write.
MailAuth auth_column(db::RowReader& r, int i) { return r.text(i) == "oauth2" ? MailAuth::Oauth2 : MailAuth::Password; }

// Every column must hold its own storage class: a TEXT port or an INTEGER email fails the read.
const auto kAccountRow = db::row_shape<PostelAccount>(
    db::col("id", &PostelAccount::id), db::col("email", &PostelAccount::email),
    db::col("display_name", &PostelAccount::display_name), db::col("imap_host", &PostelAccount::imap_host),
    db::col("imap_port", &PostelAccount::imap_port, port_column), db::col("smtp_host", &PostelAccount::smtp_host),
    db::col("smtp_port", &PostelAccount::smtp_port, port_column), db::col("use_tls", &PostelAccount::use_tls),
    db::col("username", &PostelAccount::username),
    db::col("imap_security", &PostelAccount::imap_security, security_column),
    db::col("smtp_security", &PostelAccount::smtp_security, security_column),
    db::col("auth", &PostelAccount::auth, auth_column));

// account_params supplies the values up to :smtp_security; the caller has to append :auth, :oauth
// and :now itself.
const std::string kInsert =
    "INSERT INTO postel_accounts (id, tenant_id, email, display_name, imap_host, imap_port, smtp_host, smtp_port, "
    "use_tls, username, imap_security, smtp_security, auth, oauth, created_at) VALUES (:id, :thex, :email, :name, "
    ":imap_host, :imap_port, :smtp_host, :smtp_port, :use_tls, :username, :imap_security, :smtp_security, :auth, "
    ":oauth, :now)";
// Changes the way of logging in and the provider in one statement, so a row turned to OAuth2 has
// its provider text from the same moment. There is no test on the old auth, which lets a password
// account be converted.
constexpr std::string_view kSetOauth =
    "UPDATE postel_accounts SET auth = 'oauth2', oauth = :oauth WHERE tenant_id = :thex AND id = :id";
// The test on auth makes a password account look like no row at all, and load_oauth_client then
// answers NotFound for it.
constexpr std::string_view kGetOauth =
    "SELECT oauth FROM postel_accounts WHERE tenant_id = :thex AND id = :id AND auth = 'oauth2'";
// Leaves auth, oauth and created_at out on purpose of its callers: new settings change neither how
// the account logs in nor its place in the list.
constexpr std::string_view kUpdate =
    "UPDATE postel_accounts SET email = :email, display_name = :name, imap_host = :imap_host, imap_port = "
    ":imap_port, smtp_host = :smtp_host, smtp_port = :smtp_port, use_tls = :use_tls, username = :username, "
    "imap_security = :imap_security, smtp_security = :smtp_security WHERE tenant_id = :thex AND id = :id";
// The columns come from kAccountRow itself, so the SELECT and the reader keep the same order when
// a field is added. It has to stand below kAccountRow, which it reads while being initialised.
const std::string kList =
    fmt::format("SELECT {} FROM postel_accounts WHERE tenant_id = :thex ORDER BY created_at", kAccountRow.list());
const std::string kGet =
    fmt::format("SELECT {} FROM postel_accounts WHERE tenant_id = :thex AND id = :id", kAccountRow.list());
constexpr std::string_view kGetSignature =
    "SELECT signature_text, signature_html FROM postel_accounts WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kSetSignature =
    "UPDATE postel_accounts SET signature_text = :text, signature_html = :html WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kDelete = "DELETE FROM postel_accounts WHERE tenant_id = :thex AND id = :id";
// The local copy goes with the account (its messages and their parts with its folders).
constexpr std::string_view kDeleteFolders = "DELETE FROM postel_folders WHERE tenant_id = :thex AND account_id = :id";

// A missing entry gets a fixed text, the same on each platform; other failures pass on the message
// of the credential store.
PostelError keyring(const platform::CredentialError& e) {
  return {PostelError::Kind::Keyring,
          e.is_no_entry() ? std::string("no matching entry found in secure storage") : e.message};
}

PostelError db_error(const AppError& e) { return PostelError::database(e.message); }

}  // namespace

// A choice wins even against the port: Tls chosen with 587 stays Tls. Without a choice, 587 gives
// Starttls and 465 gives Tls.
MailSecurity security_for(std::optional<MailSecurity> chosen, std::uint16_t port) {
  if (chosen) return *chosen;
  return port == 143 || port == 587 || port == 25 ? MailSecurity::Starttls : MailSecurity::Tls;
}

namespace {

// The account made of `input` (its texts trimmed) under `id`; InvalidInput "email vide" for an
// address of white space only.
Result<PostelAccount> account_of(const PostelAccountInput& input, std::string id) {
  PostelAccount a;
  a.email = vx::trimmed(input.email);
  // Tested after trimming, so " " is refused like "". Only emptiness is checked here, not the form
  // of the address, and the other texts may be empty.
  if (a.email.empty()) return std::unexpected(PostelError::invalid_input("email vide"));
  a.id = std::move(id);
  a.display_name = vx::trimmed(input.display_name);
  a.imap_host = vx::trimmed(input.imap_host);
  a.imap_port = input.imap_port;
  a.smtp_host = vx::trimmed(input.smtp_host);
  a.smtp_port = input.smtp_port;
  a.use_tls = input.use_tls;
  a.username = vx::trimmed(input.username);
  // Reads the port just copied into the account, so it has to follow those assignments: with no
  // security chosen, 143 gives Starttls and 993 gives Tls.
  a.imap_security = security_for(input.imap_security, a.imap_port);
  a.smtp_security = security_for(input.smtp_security, a.smtp_port);
  return a;
}

// Writes the words security_column reads back. A new word here that is not known there would be
// read as Tls.
std::string security_text(MailSecurity s) { return s == MailSecurity::Starttls ? "starttls" : "tls"; }

// The values kInsert and kUpdate have in common. The way of logging in is left out, so an update
// cannot change it by accident. Ports and use_tls are widened to 64-bit integers because
// kAccountRow refuses a column of another storage class.
db::Params account_params(const PostelAccount& a) {
  return {{":id", a.id},
          {":email", a.email},
          {":name", a.display_name},
          {":imap_host", a.imap_host},
          {":imap_port", static_cast<std::int64_t>(a.imap_port)},
          {":smtp_host", a.smtp_host},
          {":smtp_port", static_cast<std::int64_t>(a.smtp_port)},
          {":use_tls", static_cast<std::int64_t>(a.use_tls ? 1 : 0)},
          {":username", a.username},
          {":imap_security", security_text(a.imap_security)},
          {":smtp_security", security_text(a.smtp_security)}};
}

// Also used for the OAuth2 token text: an account has one entry, named by its id, whichever way it
// logs in. Failing to open the entry and failing to write it both become Keyring.
Result<void> store_password(std::string_view id, std::string_view password) {
  VX_TRY_AS(auto entry, platform::credential_store()->open(kCredentialService, id), keyring);
  auto stored = entry->store(password);
  VX_CHECK_AS(stored, keyring);
  return {};
}

}  // namespace

// The id is made before the insert because the row and the credential entry must share it. When
// the password write fails the caller gets only the error, but list_accounts already shows the
// account, and update_account with a password can complete it.
Result<PostelAccount> save_account(TenantScopedConn& conn, const PostelAccountInput& input, std::string_view password) {
  VX_TRY(PostelAccount a, account_of(input, new_uuid_v7_hex()));
  db::Params params = account_params(a);
  params.emplace_back(":auth", std::string("password"));
  params.emplace_back(":oauth", std::string());
  params.emplace_back(":now", now_epoch_ms());
  auto ins = conn.execute(kInsert, params);
  VX_CHECK_AS(ins, db_error);
  VX_CHECK(store_password(a.id, password));
  return a;
}

Result<PostelAccount> save_oauth_account(TenantScopedConn& conn, const PostelAccountInput& input,
                                         const oauth::Client& client, const oauth::Tokens& tokens) {
  VX_TRY(PostelAccount a, account_of(input, new_uuid_v7_hex()));
  // This sets the returned account only. The row gets its way of logging in from :auth below,
  // since account_params does not carry it.
  a.auth = MailAuth::Oauth2;
  db::Params params = account_params(a);
  params.emplace_back(":auth", std::string("oauth2"));
  params.emplace_back(":oauth", oauth::client_text(client));
  params.emplace_back(":now", now_epoch_ms());
  auto ins = conn.execute(kInsert, params);
  VX_CHECK_AS(ins, db_error);
  VX_CHECK(store_oauth_tokens(a.id, tokens));
  return a;
}

Result<PostelAccount> sign_in_again(TenantScopedConn& conn, std::string_view id, const oauth::Client& client,
                                    const oauth::Tokens& tokens) {
  VX_TRY_AS(auto changed, conn.execute(kSetOauth, {{":id", std::string(id)}, {":oauth", oauth::client_text(client)}}),
            db_error);
  // Checked before the tokens are written, so an id the tenant does not have never gets its
  // credential entry written.
  if (changed == 0) return std::unexpected(PostelError::not_found("compte"));
  VX_CHECK(store_oauth_tokens(id, tokens));
  return load_postel_account(conn, id);
}

// The query gives a result around an optional, so there are three ways to fail: Database when the
// query fails, NotFound when no OAuth2 row matches, and SignIn when the row is there but client_of
// cannot read its text.
Result<oauth::Client> load_oauth_client(TenantScopedConn& conn, std::string_view id) {
  auto text =
      conn.query_one(kGetOauth, {{":id", std::string(id)}}, [](const db::Row& r) -> std::string { return r.text(0); });
  VX_CHECK_AS(text, db_error);
  if (!*text) return std::unexpected(PostelError::not_found("compte"));
  auto client = oauth::client_of(**text);
  if (!client) return std::unexpected(PostelError::text(PostelError::Kind::SignIn, "no provider kept"));
  return std::move(*client);
}

// The text made by tokens_text is a temporary that lives until the end of this full expression,
// long enough for the view passed to store_password. Keeping the view in a variable of its own
// would leave it dangling.
Result<void> store_oauth_tokens(std::string_view id, const oauth::Tokens& tokens) {
  return store_password(id, oauth::tokens_text(tokens).view());
}

// Goes through the same entry as a password. One that cannot be opened or read answers Keyring;
// one whose text tokens_of does not accept answers SignIn.
Result<oauth::Tokens> read_oauth_tokens(std::string_view id) {
  VX_TRY(std::string text, read_postel_password(id));
  const SecretString kept = SecretString::take(text);
  auto tokens = oauth::tokens_of(kept.view());
  if (!tokens) return std::unexpected(PostelError::text(PostelError::Kind::SignIn, "no tokens kept"));
  return std::move(*tokens);
}

Result<PostelAccount> update_account(TenantScopedConn& conn, std::string_view id, const PostelAccountInput& input,
                                     std::optional<std::string_view> password) {
  VX_TRY(PostelAccount a, account_of(input, std::string(id)));
  VX_TRY_AS(auto changed, conn.execute(kUpdate, account_params(a)), db_error);
  // SQLite counts the rows an UPDATE matches, even when the new values equal the old, so zero
  // means there is no such account and not that nothing differed.
  if (changed == 0) return std::unexpected(PostelError::not_found("compte"));
  // No password given leaves the credential entry alone, which lets settings be saved without
  // asking for it again.
  if (password) VX_CHECK(store_password(a.id, *password));
  // The way it logs in is the row's, not the input's.
  return load_postel_account(conn, id);
}

Result<std::vector<PostelAccount>> list_accounts(TenantScopedConn& conn) {
  VX_TRY_AS(auto rows, conn.query_all(kList, {}, kAccountRow), db_error);
  return rows;
}

Result<void> delete_account(TenantScopedConn& conn, std::string_view id) {
  // Folders go before the account: a failure between the two leaves an account with no local copy,
  // which can be filled again, and not folders without an account.
  auto folders = conn.execute(kDeleteFolders, {{":id", std::string(id)}});
  VX_CHECK_AS(folders, db_error);
  VX_TRY_AS(auto gone, conn.execute(kDelete, {{":id", std::string(id)}}), db_error);
  // An unknown id counts as deleted. Returning here also matters because credential entries are
  // named by id with no tenant: an id belonging to another tenant matches no row and so never
  // reaches that tenant's entry.
  if (gone == 0) return {};
  auto entry = platform::credential_store()->open(kCredentialService, id);
  if (!entry) {
    spdlog::warn("postel : mot de passe du compte supprimé non retiré ({})", entry.error().message);
    return {};
  }
  auto removed = (*entry)->remove();
  // A missing entry is no failure: the account may never have had its password stored, as after a
  // refused write in save_account.
  if (!removed && !removed.error().is_no_entry()) {
    spdlog::warn("postel : mot de passe du compte supprimé non retiré ({})", removed.error().message);
  }
  return {};
}

Result<MailSignature> load_signature(TenantScopedConn& conn, std::string_view id) {
  VX_TRY_AS(auto row,
            conn.query_one(kGetSignature, {{":id", std::string(id)}},
                           [](const db::Row& r) { return MailSignature{r.text(0), r.text(1)}; }),
            db_error);
  if (!row) return std::unexpected(PostelError::not_found("compte"));
  return std::move(*row);
}

Result<MailSignature> save_signature(TenantScopedConn& conn, std::string_view id, MailSignature signature) {
  // Counts both texts as given, before any cleaning: 600,000 bytes of each make 1,200,000, above
  // the limit of 1,048,576. A text derived from the HTML further down is not counted again.
  if (signature.text.size() + signature.html.size() > kMaxSignatureBytes)
    return std::unexpected(PostelError::invalid_input("signature de plus de 1 Mo"));
  // Blank HTML is cleared first, so the next step does not try to read a text out of it. A text
  // the user gave is kept as it is; only a blank one is replaced.
  if (vx::trimmed(signature.html).empty()) signature.html.clear();
  if (!signature.html.empty() && vx::trimmed(signature.text).empty()) signature.text = html_to_text(signature.html);
  auto changed =
      conn.execute(kSetSignature, {{":id", std::string(id)}, {":text", signature.text}, {":html", signature.html}});
  VX_CHECK_AS(changed, db_error);
  if (*changed == 0) return std::unexpected(PostelError::not_found("compte"));
  return signature;
}

// A failed query and an absent row both answer NotFound here.
Result<PostelAccount> load_postel_account(TenantScopedConn& conn, std::string_view id) {
  auto row = conn.query_one(kGet, {{":id", std::string(id)}}, kAccountRow);
  if (!row || !*row) return std::unexpected(PostelError::not_found("compte"));
  return std::move(**row);
}

// Looks the entry up by id alone, so the caller must already know the account to be the tenant's.
// For an OAuth2 account the answer is the token text, which read_oauth_tokens parses.
Result<std::string> read_postel_password(std::string_view id) {
  VX_TRY_AS(auto entry, platform::credential_store()->open(kCredentialService, id), keyring);
  VX_TRY_AS(auto secret, entry->read(), keyring);
  return secret;
}

}  // namespace vx::postel
