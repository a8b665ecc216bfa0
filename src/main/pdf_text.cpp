// The PDF text extractor, a child program of the application: the document's bytes on standard
// input, its text as UTF-8 on standard output (pages in order, each followed by a line feed).
// Diagnostics go to standard error. Exit status 0 with the text; 2 for a document that cannot
// be opened, is locked or whose streams inflate too far (main/text/pdf_bounds.hpp); 3 when the
// input cannot be read; 4 when it could not restrict itself.
// The parent sets its limits; with "--max-bytes N" the program stops after the page that brings
// its output to N bytes, since the parent keeps no more than that.
//
// Before it reads a byte of the document it restricts itself (platform/child_sandbox.hpp): it
// keeps its three pipes and may read the poppler data files (character maps), nothing else; no
// socket, no process, no change to any file.

#include <fcntl.h>
#include <iconv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "main/pdf_child_io.hpp"
#include "main/text/pdf_bounds.hpp"
#include "platform/child_sandbox.hpp"

namespace {

void to_stderr(const std::string& msg, void*) { std::fprintf(stderr, "poppler: %s\n", msg.c_str()); }

using vx::pdf_child::write_all;

// What the libraries open for themselves on first use, opened before the restriction: the local
// time zone, and the C library's conversion modules that the text's conversion to UTF-8 loads
// (kept open, so that they stay loaded).
void open_what_the_libraries_need() {
  ::tzset();
  for (const char* from : {"UTF-16", "UTF-16LE", "UTF-16BE"}) (void)::iconv_open("UTF-8", from);
  (void)poppler::ustring::from_latin1("x").to_utf8();
}

#ifdef VALTRIX_TEST_SEAMS
// For the tests: once restricted, told to open `path` and sockets; what the system answered.
int reach(const char* path) {
  auto outcome = [](int rc) -> std::string {
    if (rc < 0) return std::strerror(errno);
    ::close(rc);
    return "ok";
  };
  const std::string out = "open=" + outcome(::open(path, O_RDONLY | O_CLOEXEC)) +
                          "\ninet=" + outcome(::socket(AF_INET, SOCK_STREAM, 0)) +
                          "\nunix=" + outcome(::socket(AF_UNIX, SOCK_STREAM, 0)) + "\n";
  return write_all(out.data(), out.size()) ? 0 : 3;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  poppler::set_debug_error_function(to_stderr, nullptr);
  open_what_the_libraries_need();
  vx::platform::SandboxPolicy policy;
  policy.read_trees = {"/usr/share/poppler"};
  if (auto applied = vx::platform::enter_sandbox(policy); !applied) {
    std::fprintf(stderr, "sandbox: %s\n", applied.error().c_str());
    return 4;
  }
#ifdef VALTRIX_TEST_SEAMS
  if (argc == 3 && std::string(argv[1]) == "--reach") return reach(argv[2]);
#endif
  std::size_t max_bytes = static_cast<std::size_t>(-1);
  if (argc == 3 && std::string(argv[1]) == "--max-bytes") max_bytes = std::stoull(argv[2]);
  std::vector<char> bytes;
  if (!vx::pdf_child::read_all(bytes)) {
    std::perror("read");
    return 3;
  }
  if (auto too_far = vx::text::pdf_inflates_too_far(bytes.data(), bytes.size())) {
    std::fprintf(stderr, "%s\n", too_far->c_str());
    return 2;
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    std::fprintf(stderr, "not a readable PDF\n");
    return 2;
  }
  if (doc->is_locked()) {
    std::fprintf(stderr, "locked PDF\n");
    return 2;
  }
  std::size_t written = 0;
  for (int i = 0, n = doc->pages(); i < n && written < max_bytes; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto text = page->text().to_utf8();
    if (!write_all(text.data(), text.size()) || !write_all("\n", 1)) return 3;
    written += text.size() + 1;
  }
  return 0;
}
