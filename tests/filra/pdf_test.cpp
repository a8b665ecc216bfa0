// PDF text extraction: the checks on the path, the bounded read, the extractor in its child
// process (real, and stand-ins that crash, hang or allocate without end), the cut and the trim.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "filra/errors.hpp"
#include "filra/pdf_extract.hpp"
#include "filra_session.hpp"
#include "pdf_fixture.hpp"

namespace vx::filra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::test::write_file;

class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    storage_ = StorageState{dir_ / "app", dir_ / "donnees", dir_ / "defaut"};
    for (const char* mode : {"echo", "abort", "hang", "alloc", "silent", "fail", "forks", "reveal"}) {
      fs::create_symlink(FILRA_FAKE_EXTRACTOR, dir_ / mode);
    }
  }
  PdfExtractor fake(const char* mode, std::chrono::milliseconds timeout = 5s) {
    PdfExtractor ex;
    ex.program = (dir_ / mode).string();
    ex.timeout = timeout;
    ex.address_space = 512ULL << 20;
    return ex;
  }
  PdfExtractor real() {
    PdfExtractor ex;
    ex.program = FILRA_PDF_EXTRACTOR;
    return ex;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  static FilraError error(FilraError::Kind k, std::string m) { return {k, std::move(m), 0}; }

  vx::test::TempDir tmp_;
  fs::path dir_;
  // The application's folders, elsewhere than the files read here.
  StorageState storage_;
};

TEST_F(PdfTest, TheRealExtractorGivesTextOrNothing) {
  auto pdf = file("doc.pdf", vx::test::make_text_pdf({{"Bonjour le monde", "Seconde ligne"}, {"Page deux"}}));
  auto text = extract_pdf_text(pdf, real(), storage_);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("Bonjour le monde"), std::string::npos) << *text;
  EXPECT_NE(text->find("Page deux"), std::string::npos);
  EXPECT_EQ(text->find('\f'), std::string::npos) << "a page break shows as a box";
  EXPECT_FALSE(text->ends_with("\n"));

  std::string damaged = vx::test::make_text_pdf({{"abc"}});
  damaged.resize(damaged.size() / 2);
  std::string encrypted = vx::test::make_text_pdf({{"secret"}});
  const std::string trailer = "/Root 1 0 R";
  encrypted.replace(encrypted.find(trailer), trailer.size(),
                    "/Root 1 0 R /Encrypt << /Filter /Standard /V 1 /R 2 /P -4 /O (" + std::string(32, 'o') + ") /U (" +
                        std::string(32, 'u') + ") >> /ID [(0123456789abcdef) (0123456789abcdef)]");
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"texte.pdf", "ceci n'est pas un PDF"},
                                                        {"abime.pdf", damaged},
                                                        {"chiffre.pdf", encrypted},
                                                        {"vide.pdf", ""}}) {
    auto r = extract_pdf_text(file(name, bytes), real(), storage_);
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_EQ(*r, "") << name;
  }
}

TEST_F(PdfTest, PathChecksAndTheBoundedRead) {
  EXPECT_EQ(extract_pdf_text("", real(), storage_).error(),
            error(Kind::InvalidInput, "aucun chemin de fichier n'a été donné"));
  // The text before the NUL names a real PDF: refused, never read.
  const auto named = file("x.pdf", vx::test::make_text_pdf({{"ne pas lire"}}));
  EXPECT_EQ(extract_pdf_text(named + std::string("\0.txt", 5), real(), storage_).error(),
            error(Kind::InvalidInput, "path contains NUL"));
  // Mistakes in the path are the user's, said in their words.
  EXPECT_EQ(extract_pdf_text((dir_ / "absent.pdf").string(), real(), storage_).error(),
            error(Kind::PathNotFound, "le fichier « " + (dir_ / "absent.pdf").string() + " » n'existe pas"));
  EXPECT_EQ(extract_pdf_text(dir_.string(), real(), storage_).error(),
            error(Kind::InvalidInput, "« " + dir_.string() + " » est un dossier, pas un fichier"));
  const auto fifo = dir_ / "tube.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(extract_pdf_text(fifo.string(), real(), storage_).error(),
            error(Kind::InvalidInput, "« " + fifo.string() + " » n'est pas un fichier ordinaire"));
  EXPECT_EQ(extract_pdf_text("/dev/zero", real(), storage_).error(),
            error(Kind::InvalidInput, "« /dev/zero » n'est pas un fichier ordinaire"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

  auto sparse = [&](const char* name, off_t size) {
    const auto p = dir_ / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p.string();
  };
  EXPECT_EQ(extract_pdf_text(sparse("trop.pdf", 52'428'801), real(), storage_).error(),
            error(Kind::InvalidInput, "PDF too large: 52428801 bytes (max 52428800)"));
  auto at_limit = extract_pdf_text(sparse("limite.pdf", 52'428'800), fake("echo"), storage_);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), kMaxPdfTextBytes);  // NUL bytes are not white space: the cut keeps 5 MiB of them
}

TEST_F(PdfTest, TheCutFallsOnACharacterBoundaryBeforeTheTrim) {
  auto big = extract_pdf_text(file("grand.pdf", std::string(6'000'000, 'a')), fake("echo"), storage_);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), kMaxPdfTextBytes);
  auto split =
      extract_pdf_text(file("coupe.pdf", std::string(kMaxPdfTextBytes - 1, 'a') + "é"), fake("echo"), storage_);
  ASSERT_TRUE(split);
  EXPECT_EQ(*split, std::string(kMaxPdfTextBytes - 1, 'a'));
  auto trimmed = extract_pdf_text(file("blancs.pdf", "\u00a0 \t texte \n\u3000"), fake("echo"), storage_);
  EXPECT_EQ(*trimmed, "texte");
  auto spaces_at_cut =
      extract_pdf_text(file("fin.pdf", " x" + std::string(kMaxPdfTextBytes, ' ') + "y"), fake("echo"), storage_);
  EXPECT_EQ(*spaces_at_cut, "x");
}

TEST_F(PdfTest, ACrashingHangingOrGreedyExtractorGivesNothingAndTheNextCallAnswers) {
  const auto pdf = file("doc.pdf", vx::test::make_text_pdf({{"Encore"}}));
  for (const char* mode : {"abort", "alloc", "fail"}) {
    auto r = extract_pdf_text(pdf, fake(mode), storage_);
    ASSERT_TRUE(r) << mode;
    EXPECT_EQ(*r, "") << mode;
  }
  // The deadline holds for a child that never answers and for one that closed its outputs and
  // stays: both are killed there.
  for (const char* mode : {"hang", "silent"}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto hung = extract_pdf_text(pdf, fake(mode, 500ms), storage_);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << mode;
    ASSERT_TRUE(hung) << mode;
    EXPECT_EQ(*hung, "") << mode;
  }
  // A child that dies before reading a document larger than the pipe holds: the write fails,
  // and this process must not be ended by the broken pipe.
  const auto large = file("large.pdf", std::string(4 << 20, '%'));
  for (const char* mode : {"abort", "fail"}) {
    auto r = extract_pdf_text(large, fake(mode), storage_);
    ASSERT_TRUE(r) << mode;
    EXPECT_EQ(*r, "") << mode;
  }
  PdfExtractor missing;
  missing.program = (dir_ / "nowhere").string();
  EXPECT_EQ(*extract_pdf_text(pdf, missing, storage_), "");
  auto next = extract_pdf_text(pdf, real(), storage_);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "Encore");
}

// Whatever the child writes is text for a JSON reply: bytes that are not UTF-8 become U+FFFD. A
// child that answers and exits is taken at its word at once, even when a process it left behind
// still holds its output, and that process does not outlive the extraction.
TEST_F(PdfTest, TheChildsTextIsMadeValidAndWhatItLeavesRunningIsEnded) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(*extract_pdf_text(file("octets.pdf", "ab\xff\xfe cd\xC3"), fake("echo"), storage_),
            "ab" + fffd + fffd + " cd" + fffd);

  const auto pdf = file("doc.pdf", vx::test::make_text_pdf({{"Encore"}}));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = extract_pdf_text(pdf, fake("forks", 10s), storage_);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "texte");
  int left = 0;
  std::ifstream(dir_ / "forks.pid") >> left;
  ASSERT_GT(left, 0);
  // Gone, or a zombie waiting for whoever inherited it.
  auto running = [&] {
    std::ifstream stat("/proc/" + std::to_string(left) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) != "Z";
  };
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running()) << "process " << left << " outlived the extraction";
}

// The extractor gets its three pipes and nothing else of this process: no other descriptor, no
// variable of its environment; and it ends when this process ends.
TEST_F(PdfTest, TheExtractorIsHandedOnlyItsInput) {
  const int stray = ::open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(stray, 0);
  ::setenv("VX_PDF_NOT_FOR_THE_CHILD", "secret", 1);
  auto r = extract_pdf_text(file("doc.pdf", "%PDF-1.4"), fake("reveal"), storage_);
  ::unsetenv("VX_PDF_NOT_FOR_THE_CHILD");
  ::close(stray);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->find("VX_PDF_NOT_FOR_THE_CHILD"), std::string::npos) << *r;
  EXPECT_EQ(r->find("env PATH="), std::string::npos) << *r;
  std::string fds;
  for (std::size_t at = r->find("fd "); at != std::string::npos; at = r->find("\nfd ", at + 1)) {
    fds += r->substr(r->find(' ', at) + 1, r->find('\n', at + 1) - r->find(' ', at) - 1) + " ";
  }
  EXPECT_EQ(fds, "0 1 2 ") << *r;
  EXPECT_NE(r->find("pdeathsig 9"), std::string::npos) << *r;
}

// The real extractor, once it has restricted itself, told to open a file and to make sockets.
TEST_F(PdfTest, TheRealExtractorCannotOpenAFileOrASocket) {
  const std::string out_path = (dir_ / "reach.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::execl(FILRA_PDF_EXTRACTOR, FILRA_PDF_EXTRACTOR, "--reach", "/etc/passwd", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const bool landlock = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) > 0;
  const std::string denied = std::strerror(EACCES);
  EXPECT_EQ(vx::test::read_file(out_path),
            "open=" + (landlock ? denied : std::string("ok")) + "\ninet=" + denied + "\nunix=" + denied + "\n");
}

TEST(FilraPdfCommand, ThroughTheExecutable) {
  vx::test::FilraSession anonymous(false);
  EXPECT_EQ(anonymous.err("cmd_filra_extract_pdf_text", {{"canonicalPath", ""}}), Json({{"kind", "SessionRequired"}}));
  vx::test::FilraSession s;
  const auto pdf = s.work() / "lettre.pdf";
  write_file(pdf, vx::test::make_text_pdf({{"Madame, Monsieur,"}}));
  EXPECT_EQ(s.ok("cmd_filra_extract_pdf_text", {{"canonicalPath", pdf.string()}}), "Madame, Monsieur,");
  EXPECT_EQ(s.err("cmd_filra_extract_pdf_text", {{"canonicalPath", ""}}),
            vx::test::filra_error("InvalidInput", "aucun chemin de fichier n'a été donné"));
}

}  // namespace
}  // namespace vx::filra
