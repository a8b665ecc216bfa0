// Without a session, every command that acts for the current tenant (the ones the table gives the
// tenant holder) refuses for want of one before it reads or writes anything, whatever its
// arguments hold: each is called in a headless child nobody logged into, with the least arguments
// that decode. The few that answer otherwise without a session are listed with their answer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {

// What one of the dump tools writes.
Json dump_of(const std::string& exe) {
  const std::string path = ::testing::TempDir() + "without_session_" + std::to_string(::getpid()) + ".json";
  const std::string command = "'" + exe + "' '" + path + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return Json::object();
  }
  auto parsed = parse_json(test::read_file(path));
  std::remove(path.c_str());
  if (!parsed) ADD_FAILURE() << exe << " wrote no JSON";
  return parsed ? *parsed : Json::object();
}

// Values of the codecs declared by hand, in a form each decodes.
const std::map<std::string, Json>& named_values() {
  static const std::map<std::string, Json> v = {
      {"SearchScope", {{"kind", "all_disks"}}},
      {"BiSource", Json::array({"csv", "x", "/etc/passwd"})},  // a file it could read
      {"ExternalLink", "https://example.org"},
  };
  return v;
}

// The least value of `shape` that decodes: empty texts, zero, false, empty lists and maps, null
// where null is taken, an enumeration's first text, a record with its required members.
Json least_value(const Json& shape, const Json& records) {
  if (shape.is_string()) {
    const auto s = shape.get<std::string>();
    if (s == "string") return "";
    if (s == "number") return 0;
    if (s == "boolean") return false;
    if (s == "unknown") return Json::object();
    return nullptr;
  }
  if (shape.contains("list")) return Json::array();
  if (shape.contains("map")) return Json::object();
  if (shape.contains("nullable")) return nullptr;
  if (shape.contains("enum")) return shape["texts"].at(0);
  if (shape.contains("named")) {
    auto it = named_values().find(shape["named"].get<std::string>());
    if (it != named_values().end()) return it->second;
    ADD_FAILURE() << "no value for the codec " << shape["named"];
    return nullptr;
  }
  if (shape.contains("record")) {
    Json out = Json::object();
    const auto name = shape["record"].get<std::string>();
    if (!records.contains(name)) ADD_FAILURE() << "no record table for " << name;
    for (const auto& f : records.value(name, Json::array())) {
      const auto presence = f["presence"].get<std::string>();
      if (presence == "required") out[f["key"].get<std::string>()] = least_value(f["shape"], records);
      if (presence == "element") out[f["key"].get<std::string>()] = nullptr;
    }
    return out;
  }
  ADD_FAILURE() << "unknown shape " << write_json(shape);
  return nullptr;
}

struct Otherwise {
  bool ok;
  Json answer;
};

// The tenant commands that answer something else without a session: the ones that open one, end
// one or restore a backup (the refusal of their empty arguments is what they answer), and the
// mail account check, which reports each side.
const std::map<std::string, Otherwise>& answered_otherwise() {
  static const std::map<std::string, Otherwise> v = {
      {"cmd_auth_create_user", {false, {{"kind", "InvalidInput"}, {"message", "Nom d'affichage obligatoire"}}}},
      {"cmd_auth_login", {false, {{"kind", "InvalidCredentials"}}}},
      {"cmd_auth_logout", {true, nullptr}},
      {"cmd_auth_restore_with_recovery",
       {false, {{"kind", "InvalidInput"}, {"message", "Nouveau mot de passe obligatoire"}}}},
      {"cmd_backup_restore", {false, {{"kind", "InvalidInput"}, {"message", "aucun chemin de fichier n'a été donné"}}}},
      {"cmd_postel_check_account",
       {true,
        {{"imap", {{"ok", false}, {"kind", "SessionRequired"}, {"message", ""}}},
         {"smtp", {{"ok", false}, {"kind", "SessionRequired"}, {"message", ""}}}}}},
      {"cmd_postel_close_session", {true, nullptr}},
      // Tried before signing in too (a machine about to join); the target is checked first.
      {"cmd_sync_test",
       {false, {{"kind", "InvalidInput"}, {"message", "Choisissez un dossier ou un serveur WebDAV."}}}},
  };
  return v;
}

// Arguments a command checks before it looks at the session (their own refusals are tested beside
// the module), given so that the check passes.
const std::map<std::string, Json>& checked_first() {
  static const std::map<std::string, Json> v = {
      {"cmd_auth_change_password", {{"oldPassword", "ancien"}, {"newPassword", "un mot de passe assez long"}}},
      {"cmd_dayra_export_ical", {{"outputPath", "/etc/x.ics"}}},
      {"cmd_dayra_import_ical", {{"inputPath", "/nowhere.ics"}}},
      {"cmd_filra_scan_folder", {{"path", "/nulle/part"}}},
      {"cmd_mindro_chat_send", {{"input", {{"text", ""}}}, {"streamId", "flux-1"}}},
      {"cmd_mindro_delete_api_key", {{"provider", "openai_compatible"}}},
      {"cmd_mindro_has_api_key", {{"provider", "openrouter"}}},
      {"cmd_mindro_set_api_key", {{"provider", "anthropic"}, {"apiKey", "k"}}},
      {"cmd_postel_send_message", {{"id", ""}, {"mail", {{"to", {"a@example.org"}}, {"subject", ""}, {"body", ""}}}}},
  };
  return v;
}

// A refusal for want of a session, in the words of the command's error type: the application's
// own commands say there is no tenant, every module says SessionRequired.
Json session_refusal(const CommandEntry& e) {
  if (e.error_type == error_type_of<AppError>())
    return Json{{"kind", "PermissionDenied"}, {"message", "no active tenant context (login required)"}};
  return Json{{"kind", "SessionRequired"}};
}

bool takes_tenant(const CommandEntry& e) {
  return std::any_of(e.params.begin(), e.params.end(),
                     [](const ParamInfo& p) { return p.sort == ParamInfo::Sort::State && p.key == "tenantHolder"; });
}

TEST(WithoutSession, EveryTenantCommandAnswersSessionRequired) {
  struct Case {
    std::string cmd;
    Json args;
    Json refusal;
  };
  std::vector<Case> calls;
  std::set<std::string> tenant_commands;
  const Json records = dump_of(VALTRIX_RECORD_TABLE_DUMP);
  {
    CommandTable table;
    build_command_table(table);
    for (const CommandEntry* e : table.entries()) {
      if (!takes_tenant(*e)) continue;
      tenant_commands.insert(e->name);
      Json args = Json::object();
      for (const auto& p : e->params)
        if (p.sort == ParamInfo::Sort::Arg) args[p.key] = least_value(p.shape(), records);
      auto given = checked_first().find(e->name);
      if (given != checked_first().end()) args = given->second;
      calls.push_back({e->name, std::move(args), session_refusal(*e)});
    }
  }
  ASSERT_FALSE(calls.empty());
  for (const auto& [name, answer] : answered_otherwise()) EXPECT_TRUE(tenant_commands.contains(name)) << name;
  for (const auto& [name, args] : checked_first()) EXPECT_TRUE(tenant_commands.contains(name)) << name;

  test::PrivateHome home;
  test::HeadlessClient client(home.env(), {}, (home.home / "stderr.log").string());
  for (const auto& [name, args, refusal] : calls) {
    SCOPED_TRACE(name + " " + write_json(args));
    auto reply = client.call(name, args);
    auto other = answered_otherwise().find(name);
    if (other != answered_otherwise().end()) {
      EXPECT_EQ(reply.ok, other->second.ok) << reply.raw;
      EXPECT_EQ(reply.value, other->second.answer);
    } else {
      EXPECT_FALSE(reply.ok) << reply.raw;
      EXPECT_EQ(reply.value, refusal);
    }
  }
}

}  // namespace
}  // namespace vx
