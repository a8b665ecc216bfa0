// What the Files screen asks for a chosen item: a PDF's bytes for the viewer (only a PDF, only one
// the user may reach), and whether a folder takes its parent's colour.

#include <gtest/gtest.h>

#include <sodium.h>

#include "fileops_fixture.hpp"
#include "pdf_fixture.hpp"

namespace vx::filra::test {
namespace {

// Sends the viewer's and the folder colour's commands through the shared fixture and compares
// whole answers. A PDF read comes back as base64 text, decoded here and compared byte for byte
// with what was written, while each refusal is compared with its complete error, message included.
// The colour setting is written and read through commands alone.
class ViewerTest : public FileOpsTest {};

TEST_F(ViewerTest, APdfIsReadForTheViewerAndNothingElseIs) {
  const std::string pdf = vx::test::make_text_pdf({{"Bonjour"}});
  write_file(work_ / "doc.pdf", pdf);
  write_file(work_ / "faux.pdf", "pas un PDF");
  write_file(storage().data_dir / "copie.pdf", pdf);
  auto b64 = ok("cmd_filra_read_pdf", {{"canonicalPath", (work_ / "doc.pdf").string()}});
  ASSERT_TRUE(b64.is_string());
  const std::string text = b64.get<std::string>();
  // Base64 is longer than the bytes it encodes (4 characters give at most 3 bytes), so a buffer of
  // the text's length is large enough. The decoder puts the real length in n, and only that many
  // bytes are compared.
  std::string raw(text.size(), '\0');
  std::size_t n = 0;
  // With no characters to ignore and no end pointer, sodium fails on a stray character or an
  // unread remainder.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(), text.size(),
                              nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(raw.substr(0, n), pdf);
  // copie.pdf holds the same bytes as the accepted doc.pdf, so its refusal can only come from
  // where it lies. The errors name the path as it was asked for, even through lien-donnees.
  const std::vector<std::pair<fs::path, Json>> refused = {
      {work_ / "faux.pdf", filra_error("InvalidInput", "not a PDF: " + (work_ / "faux.pdf").string())},
      {work_ / "cible",
       filra_error("InvalidInput", "« " + (work_ / "cible").string() + " » est un dossier, pas un fichier")},
      {work_ / "absent.pdf",
       filra_error("PathNotFound", "le fichier « " + (work_ / "absent.pdf").string() + " » n'existe pas")},
      {storage().data_dir / "copie.pdf",
       filra_error("PathNotAllowed", "path not allowed: " + (storage().data_dir / "copie.pdf").string())},
      {work_ / "lien-donnees/copie.pdf",
       filra_error("PathNotAllowed", "path not allowed: " + (work_ / "lien-donnees/copie.pdf").string())},
  };
  for (const auto& [p, e] : refused) EXPECT_EQ(err("cmd_filra_read_pdf", {{"canonicalPath", p.string()}}), e) << p;
}

TEST_F(ViewerTest, AFoldersInheritanceIsReadBack) {
  const std::string folder = (work_ / "cible").string();
  EXPECT_EQ(ok("cmd_filra_folder_inherits", {{"folderCanonicalPath", folder}}), false);
  ok("cmd_filra_set_folder_inherit", {{"folderCanonicalPath", folder}, {"inherit", true}});
  EXPECT_EQ(ok("cmd_filra_folder_inherits", {{"folderCanonicalPath", folder}}), true);
  ok("cmd_filra_set_folder_inherit", {{"folderCanonicalPath", folder}, {"inherit", false}});
  EXPECT_EQ(ok("cmd_filra_folder_inherits", {{"folderCanonicalPath", folder}}), false);
}

}  // namespace
}  // namespace vx::filra::test
