// The PDF unlocker, a child program of the application: a PDF protected by an owner password only
// (it opens without a password, its permissions kept by the file) on standard input; the same
// document without its encryption on standard output, for a copy the application then changes.
// Exit status 0 with the document; 2 for a document that cannot be read; 3 when the input cannot
// be read or the output written; 4 when it could not restrict itself; 5 when a password is needed
// to open it; 6 when its permissions do not allow changing its pages.
//
// Before it reads a byte of the document it restricts itself (platform/child_sandbox.hpp): it
// keeps its three pipes and may open no file at all; no socket, no process, no change to any file.

#include <unistd.h>

#include <cstdio>
#include <vector>

// The library's C interface: one plain header, each call's failure read back as a value.
#include <qpdf/qpdf-c.h>

#include "main/pdf_child_io.hpp"
#include "platform/child_sandbox.hpp"

int main() {
  vx::platform::SandboxPolicy policy;
  policy.file_opens = false;
  if (auto applied = vx::platform::enter_sandbox(policy); !applied) {
    std::fprintf(stderr, "sandbox: %s\n", applied.error().c_str());
    return 4;
  }
  std::vector<char> bytes;
  if (!vx::pdf_child::read_all(bytes)) {
    std::perror("read");
    return 3;
  }
  // Freed on every way out.
  struct Doc {
    qpdf_data q = qpdf_init();
    ~Doc() { qpdf_cleanup(&q); }
  } doc;
  qpdf_set_suppress_warnings(doc.q, QPDF_TRUE);
  if (qpdf_read_memory(doc.q, "document", bytes.data(), bytes.size(), "") & QPDF_ERRORS) {
    const bool password = qpdf_get_error_code(doc.q, qpdf_get_error(doc.q)) == qpdf_e_password;
    return password ? 5 : 2;
  }
  if (qpdf_is_encrypted(doc.q) && !qpdf_allow_modify_other(doc.q)) return 6;
  if (qpdf_init_write_memory(doc.q) & QPDF_ERRORS) return 2;
  qpdf_set_preserve_encryption(doc.q, QPDF_FALSE);
  if (qpdf_write(doc.q) & QPDF_ERRORS) {
    std::fprintf(stderr, "qpdf: %s\n", qpdf_get_error_full_text(doc.q, qpdf_get_error(doc.q)));
    return 2;
  }
  return vx::pdf_child::write_all(qpdf_get_buffer(doc.q), qpdf_get_buffer_length(doc.q)) ? 0 : 3;
}
