#pragma once
// The standard streams of the PDF children (valtrix-pdf-text, valtrix-pdf-unlock): the document's
// bytes read whole from standard input, the answer written whole to standard output.

#include <unistd.h>

#include <cstddef>
#include <vector>

namespace vx::pdf_child {

// Every byte, however the writes are cut; false when the output is gone.
inline bool write_all(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Standard input to its end into `bytes`; false when it cannot be read.
inline bool read_all(std::vector<char>& bytes) {
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0) return false;
    if (r == 0) return true;
    bytes.insert(bytes.end(), buf, buf + r);
  }
}

}  // namespace vx::pdf_child
