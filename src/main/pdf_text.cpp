// The PDF text extractor, a child program of the application: the document's bytes on standard
// input, its text as UTF-8 on standard output (pages in order, each followed by a line feed).
// Diagnostics go to standard error. Exit status 0 with the text; 2 for a document that cannot
// be opened or is locked; 3 when the input cannot be read. The parent sets its limits; with
// "--max-bytes N" the program stops after the page that brings its output to N bytes, since the
// parent keeps no more than that.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

void to_stderr(const std::string& msg, void*) { std::fprintf(stderr, "poppler: %s\n", msg.c_str()); }

bool write_all(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  poppler::set_debug_error_function(to_stderr, nullptr);
  std::size_t max_bytes = static_cast<std::size_t>(-1);
  if (argc == 3 && std::string(argv[1]) == "--max-bytes") max_bytes = std::stoull(argv[2]);
  std::vector<char> bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0) {
      std::perror("read");
      return 3;
    }
    if (r == 0) break;
    bytes.insert(bytes.end(), buf, buf + r);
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
