#pragma once
// One run of a PDF helper program (the text extractor, the unlocker): the document's bytes on its
// standard input, its answer read from its standard output, under the limits of `PdfExtractor`
// (address space, CPU time, one wall-clock deadline for the whole exchange). The child leads a
// process group of its own, gets none of this process's descriptors but its three pipes and
// none of its environment; once it has ended, or at the deadline, the whole group is killed.

#include <string>
#include <vector>

#include "filra/pdf_extract.hpp"

namespace vx::filra {

struct PdfChildRun {
  bool ended = false;     // it ended by itself before the deadline, with `exit_code`
  int exit_code = -1;     // its exit status when it ended normally; -1 when a signal ended it
  bool cut = false;       // it wrote more than `keep` bytes: `out` holds the first `keep`
  std::string out;        // what it wrote on its standard output, at most `keep` bytes
  std::string why;        // what went wrong, for the log (empty when it ended with status 0)
};

// Runs `limits.program` with `args` on `bytes`; never throws, never raises SIGPIPE here.
PdfChildRun run_pdf_child(const PdfExtractor& limits, const std::vector<std::string>& args, const std::string& bytes,
                          std::size_t keep);

}  // namespace vx::filra
