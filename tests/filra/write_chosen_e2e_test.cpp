// Writing the file a save dialog answered, through the real executable: the dialog's stand-in
// grants the path as the dialog does, then each hostile arrangement of the disk is tried against
// the write command. A refusal writes nothing anywhere; a success replaces the target whole and
// leaves every file it did not create as it was.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <sodium.h>

#include "filra_session.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The names in `dir` that the writer's temporary files would have.
int leftovers(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().ends_with(".partiel");
  return n;
}

class WriteChosen : public ::testing::Test {
 protected:
  // The writer tries these temporary names first, so the test can plant links there.
  FilraSession s{true, {"VALTRIX_TEST_COMMANDS=1", "VALTRIX_TEST_SAVE_TEMP_NAMES=.piege-1.partiel,.piege-2.partiel"}};
  fs::path w = fs::canonical(s.work());

  Reply choose(const fs::path& p) { return s.call("cmd_test_choose_save_target", {{"path", p.string()}}); }
  Reply write(const fs::path& p, const std::string& bytes) {
    return s.call("cmd_filra_write_chosen_file", {{"path", p.string()}, {"data", base64(bytes)}});
  }
  Json error_of(const Reply& r) { return r.ok ? Json("succeeded") : r.value; }
};

TEST_F(WriteChosen, WritesAChosenFileWholeAndKeepsAReplacedFilesPermissions) {
  const fs::path fresh = w / "Rapport.docx";
  ASSERT_TRUE(choose(fresh).ok);
  std::string bytes(300'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write(fresh, bytes).ok);
  EXPECT_EQ(read_file(fresh), bytes);

  const fs::path old = w / "ancien.md";
  write_file(old, "ancien contenu");
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  ASSERT_TRUE(choose(old).ok);
  ASSERT_TRUE(write(old, "# nouveau").ok);
  EXPECT_EQ(read_file(old), "# nouveau");
  struct stat st{};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(leftovers(w), 0);

  // A path reached another way than the dialog's answer is no target.
  EXPECT_TRUE(fs::is_directory(w));
  EXPECT_EQ(error_of(write(w / "autre.docx", "x")),
            filra_error("InvalidInput", "emplacement non choisi dans la fenêtre d'enregistrement"));
  EXPECT_FALSE(fs::exists(w / "autre.docx"));
  // Exactly one of the two ways of handing over the bytes.
  EXPECT_EQ(error_of(s.call("cmd_filra_write_chosen_file", {{"path", fresh.string()}})),
            filra_error("InvalidInput", "le contenu du fichier est attendu (data ou upload)"));
  EXPECT_EQ(error_of(s.call("cmd_filra_write_chosen_file", {{"path", fresh.string()}, {"upload", "0123"}})),
            filra_error("InvalidInput", "contenu à enregistrer introuvable ou expiré"));
  EXPECT_EQ(read_file(fresh), bytes);
}

TEST_F(WriteChosen, HostileArrangementsWriteNothingThroughANameTheWriterDidNotCreate) {
  const fs::path data = s.ok("cmd_storage_get_info")["currentDataDir"].get<std::string>();
  const auto db_size = fs::file_size(data / "valtrix.db");
  const fs::path canary = w / "temoin.txt";
  write_file(canary, "témoin");

  // 1. The data folder, directly and through a link chosen as the target.
  for (const fs::path& p : {data / "copie.docx", data / "valtrix.db", data / "auth" / "x.docx"}) {
    EXPECT_FALSE(choose(p).ok) << p;
    EXPECT_EQ(error_of(write(p, "x")).value("kind", ""), "InvalidInput") << p;
  }
  fs::create_symlink(data / "valtrix.db", w / "lien-base.docx");
  EXPECT_FALSE(choose(w / "lien-base.docx").ok);
  EXPECT_FALSE(write(w / "lien-base.docx", "x").ok);
  EXPECT_EQ(fs::file_size(data / "valtrix.db"), db_size);

  // 2. A link planted at the target after the choice is replaced, never written through.
  const fs::path target = w / "lettre.docx";
  ASSERT_TRUE(choose(target).ok);
  fs::create_symlink(canary, target);
  ASSERT_TRUE(write(target, "lettre").ok);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "lettre");
  EXPECT_EQ(read_file(canary), "témoin");

  // 3. Links planted at the temporary names: both are passed over, a random name serves.
  fs::create_symlink(canary, w / ".piege-1.partiel");
  fs::create_symlink(data / "valtrix.db", w / ".piege-2.partiel");
  ASSERT_TRUE(write(target, "seconde").ok);
  EXPECT_EQ(read_file(target), "seconde");
  EXPECT_EQ(read_file(canary), "témoin");
  EXPECT_EQ(fs::file_size(data / "valtrix.db"), db_size);
  EXPECT_TRUE(fs::is_symlink(w / ".piege-1.partiel"));
  fs::remove(w / ".piege-1.partiel");
  fs::remove(w / ".piege-2.partiel");

  // 4. The chosen folder swapped for a link to the data folder, then for another folder.
  const fs::path folder = w / "envois";
  fs::create_directories(folder);
  ASSERT_TRUE(choose(folder / "valtrix.db").ok);
  fs::rename(folder, w / "envois-ancien");
  fs::create_directory_symlink(data, folder);
  EXPECT_EQ(error_of(write(folder / "valtrix.db", "écrasé")).value("kind", ""), "PathNotAllowed");
  EXPECT_EQ(fs::file_size(data / "valtrix.db"), db_size);
  fs::remove(folder);
  fs::create_directories(folder);
  EXPECT_EQ(error_of(write(folder / "valtrix.db", "écrasé")).value("kind", ""), "PathNotAllowed");
  EXPECT_FALSE(fs::exists(folder / "valtrix.db"));

  // 5. A folder put at the target's name.
  const fs::path later = w / "dossier.docx";
  ASSERT_TRUE(choose(later).ok);
  fs::create_directories(later);
  EXPECT_EQ(error_of(write(later, "x")), filra_error("InvalidInput", "un dossier porte déjà ce nom"));
  EXPECT_TRUE(fs::is_directory(later));
  EXPECT_EQ(leftovers(w), 0);

  // The process still answers, and its database is whole.
  EXPECT_TRUE(s.ok("cmd_storage_get_info").is_object());
}

// Base64 of `n` bytes 'x', made without the bytes themselves.
std::string base64_of_x(std::size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n / 3; ++i) out += "eHh4";
  if (n % 3 == 1) out += "eA==";
  if (n % 3 == 2) out += "eHg=";
  return out;
}

TEST_F(WriteChosen, AFileAtTheLimitIsWrittenAndOneByteMoreIsRefusedFromItsLength) {
  const fs::path target = w / "gros.bin";
  write_file(target, "ancien");
  ASSERT_TRUE(choose(target).ok);
  const std::size_t limit = std::size_t{256} << 20;
  const auto send = [&](long id, std::size_t n) {
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":"cmd_filra_write_chosen_file","args":{"path":)" +
                       write_json(Json(target.string())) + R"(,"data":")";
    line += base64_of_x(n);
    line += R"("}})";
    s.client().send_raw(line);
    return line.size();
  };
  // One byte over: refused from the length of its text, which is never decoded (it used to be,
  // whole, before the refusal: 1.3 GB held for a moment).
  const std::size_t encoded = send(9001, limit + 1);
  const Reply over = s.client().wait(9001, std::chrono::seconds(120));
  EXPECT_EQ(error_of(over),
            filra_error("InvalidInput", "fichier trop volumineux pour être enregistré (256 Mio au plus)"));
  EXPECT_EQ(read_file(target), "ancien");
  const long refused_peak = proc_status_kb(s.client().pid(), "VmHWM");
  EXPECT_LT(refused_peak, static_cast<long>(encoded / 1024 * 2))
      << "kB at most, for a request of " << encoded << " bytes";

  // At the limit: decoded into the file a piece at a time.
  send(9002, limit);
  const Reply at = s.client().wait(9002, std::chrono::seconds(120));
  ASSERT_TRUE(at.ok) << at.raw.substr(0, 300);
  EXPECT_EQ(fs::file_size(target), limit);
  std::ifstream in(target, std::ios::binary);
  std::string piece(1 << 20, '\0');
  bool all_x = true;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    all_x = all_x && piece.find_first_not_of('x') >= static_cast<std::size_t>(in.gcount());
    if (in.gcount() < static_cast<std::streamsize>(piece.size())) break;
  }
  EXPECT_TRUE(all_x);
  EXPECT_EQ(leftovers(w), 0);
  const long written_peak = proc_status_kb(s.client().pid(), "VmHWM");
  EXPECT_LT(written_peak, static_cast<long>(encoded / 1024 * 5 / 2))
      << "kB at most, for a request of " << encoded << " bytes";
  std::cerr << "peak after the refusal: " << refused_peak / 1024 << " MiB, after the write: " << written_peak / 1024
            << " MiB (request " << encoded / (1 << 20) << " MiB)\n";
}

TEST_F(WriteChosen, AFullDiskLeavesTheOldFileAsItWas) {
  const fs::path small = w / "petit-disque";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  }
  const fs::path old = small / "budget.xlsx";
  write_file(old, "version d'hier");
  ASSERT_TRUE(choose(old).ok);
  EXPECT_EQ(error_of(write(old, std::string(1 << 20, 'x'))),
            filra_error("IoError", "espace disque insuffisant : le fichier n'a pas été modifié"));
  EXPECT_EQ(read_file(old), "version d'hier");
  EXPECT_EQ(leftovers(small), 0);
  // Room enough: the same target takes the new bytes.
  ASSERT_TRUE(write(old, "version du jour").ok);
  EXPECT_EQ(read_file(old), "version du jour");
  ::umount2(small.c_str(), MNT_DETACH);
}

// A replaced program keeps its permissions but never its set-user or set-group bits: the new
// bytes are nobody's program to run as its owner.
TEST_F(WriteChosen, AReplacedFileLosesItsSetUserAndSetGroupBits) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c : {Case{04755, 0755}, Case{02750, 0750}, Case{06711, 0711}}) {
    SCOPED_TRACE(c.before);
    const fs::path old = w / "outil";
    write_file(old, "#!/bin/sh\necho ancien\n");
    ASSERT_EQ(::chmod(old.c_str(), c.before), 0);
    ASSERT_TRUE(choose(old).ok);
    ASSERT_TRUE(write(old, "#!/bin/sh\necho nouveau\n").ok);
    EXPECT_EQ(read_file(old), "#!/bin/sh\necho nouveau\n");
    struct stat st{};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
  EXPECT_EQ(leftovers(w), 0);
}

}  // namespace
}  // namespace vx::test
