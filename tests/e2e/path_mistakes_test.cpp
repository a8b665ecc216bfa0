// Ordinary mistakes in a path the user typed or chose, through the real executable: a file that is
// not there, a folder where a file is meant, a file on the way to one, a pipe, nothing at all.
// Each is the user's to mend: the module's not-found or invalid-input kind, a sentence naming the
// path, never Internal with the system's text. A pipe never holds a worker waiting for a writer.
// Afterwards the process answers, its database is whole and the tree the paths were in is as it
// was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

Json mistake(const char* kind, const std::string& message) { return {{"kind", kind}, {"message", message}}; }

// Every entry below `root` with its kind and bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = it->path().lexically_relative(root).string();
    if (it->is_fifo()) out[key] = "fifo";
    else if (it->is_directory()) out[key] = "dir";
    else out[key] = "file:" + read_file(it->path());
  }
  return out;
}

struct Call {
  const char* cmd;
  const char* key;  // the path's argument
  Json more;        // the other arguments
};

const std::vector<Call>& readers() {
  static const std::vector<Call> all = {
      {"cmd_dayra_import_ical", "inputPath", Json::object()},
      {"cmd_backup_inspect", "path", Json::object()},
      {"cmd_filra_extract_pdf_text", "canonicalPath", Json::object()},
      {"cmd_filra_read_pdf", "canonicalPath", Json::object()},
  };
  return all;
}

const std::vector<Call>& writers() {
  static const std::vector<Call> all = {
      {"cmd_dayra_export_ical", "outputPath", Json::object()},
      {"cmd_backup_create", "destPath", Json::object()},
  };
  return all;
}

// The not-found kind of each command's module.
const char* not_found_kind(const std::string& cmd) {
  return cmd.starts_with("cmd_filra_") ? "PathNotFound" : "NotFound";
}

Json args_of(const Call& c, const std::string& path) {
  Json args = c.more;
  args[c.key] = path;
  return args;
}

TEST(PathMistakes, AreTheUsersToMendAndSaySoInTheirWords) {
  PrivateHome home;
  HeadlessClient app(home.env());
  ASSERT_TRUE(
      app.call("cmd_auth_create_user",
               {{"email", "chemins@example.org"}, {"displayName", "Chemins"}, {"password", "un mot de passe long"}})
          .ok);
  const fs::path docs = fs::canonical(home.home) / "documents";
  fs::create_directories(docs / "dossier.ics");
  write_file(docs / "lettre.txt", "CANARI-ne-doit-jamais-sortir");
  ASSERT_EQ(::mkfifo((docs / "tube.ics").c_str(), 0600), 0);
  const auto before = snapshot(docs);

  const std::string absent = (docs / "absent.ics").string();
  const std::string folder = (docs / "dossier.ics").string();
  const std::string through_file = (docs / "lettre.txt" / "x.ics").string();
  const std::string nowhere = (docs / "nulle-part" / "x.ics").string();
  const std::string pipe = (docs / "tube.ics").string();
  const std::string none = "aucun chemin de fichier n'a été donné";
  const std::string is_folder = "« " + folder + " » est un dossier, pas un fichier";
  const std::string via_file = "le chemin « " + through_file + " » passe par un fichier, pas un dossier";

  std::vector<Reply> replies;
  auto expect = [&](const Call& c, const std::string& path, const Json& want) {
    replies.push_back(app.call(c.cmd, args_of(c, path)));
    EXPECT_EQ(replies.back().value, want) << c.cmd << " " << path << " " << replies.back().raw.substr(0, 300);
  };
  for (const Call& c : readers()) {
    SCOPED_TRACE(c.cmd);
    expect(c, "", mistake("InvalidInput", none));
    expect(c, absent, mistake(not_found_kind(c.cmd), "le fichier « " + absent + " » n'existe pas"));
    expect(c, nowhere, mistake(not_found_kind(c.cmd), "le fichier « " + nowhere + " » n'existe pas"));
    expect(c, folder, mistake("InvalidInput", is_folder));
    expect(c, through_file, mistake("InvalidInput", via_file));
    expect(c, pipe, mistake("InvalidInput", "« " + pipe + " » n'est pas un fichier ordinaire"));
  }
  for (const Call& c : writers()) {
    SCOPED_TRACE(c.cmd);
    expect(c, folder, mistake("InvalidInput", is_folder));
    expect(c, through_file, mistake("InvalidInput", via_file));
  }
  expect(writers()[0], "", mistake("InvalidInput", none));
  expect(writers()[0], nowhere, mistake("NotFound", "le dossier qui devait contenir « " + nowhere + " » n'existe pas"));

  // A restore is asked for before any account exists, from the welcome screen.
  PrivateHome fresh;
  HeadlessClient welcome(fresh.env());
  const Call restore{"cmd_backup_restore", "path", Json{{"secret", "un mot de passe long"}, {"useRecovery", false}}};
  for (const auto& [path, want] : std::vector<std::pair<std::string, Json>>{
           {"", mistake("InvalidInput", none)},
           {absent, mistake("NotFound", "le fichier « " + absent + " » n'existe pas")},
           {folder, mistake("InvalidInput", is_folder)},
           {pipe, mistake("InvalidInput", "« " + pipe + " » n'est pas un fichier ordinaire")},
       }) {
    replies.push_back(welcome.call(restore.cmd, args_of(restore, path)));
    EXPECT_EQ(replies.back().value, want) << path << " " << replies.back().raw.substr(0, 300);
  }

  // Beside them, the other values that used to break later work: a task due past year 9999 is
  // refused, so the export with tasks still answers; a seed for the next statements is refused.
  const Reply due =
      app.call("cmd_plan_action_create_action",
               {{"input", {{"title", "Jamais"}, {"due_date", std::numeric_limits<std::int64_t>::max()}}}});
  EXPECT_EQ(due.value.value("kind", ""), "InvalidInput") << due.raw;
  const fs::path out = fs::canonical(home.home) / "sorties";
  fs::create_directories(out);
  EXPECT_TRUE(
      app.call("cmd_dayra_export_ical", {{"outputPath", (out / "tout.ics").string()}, {"includeTasks", true}}).ok);
  EXPECT_EQ(app.call("cmd_bi_query", {{"input", {{"sql", "SELECT setseed(0.5)"}}}}).value.value("kind", ""),
            "InvalidInput");

  // The process goes on, its database whole; nothing was made or changed where the paths pointed,
  // and no answer carried a byte of the files there.
  const Reply health = app.call("cmd_db_health_check", Json::object());
  ASSERT_TRUE(health.ok) << health.raw;
  EXPECT_EQ(health.value["ok"], true);
  EXPECT_EQ(snapshot(docs), before);
  for (const auto& r : replies) EXPECT_EQ(r.raw.find("CANARI"), std::string::npos) << r.raw;
}

}  // namespace
}  // namespace vx::test
