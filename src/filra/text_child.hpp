#pragma once
// The parent's side of the text child (valtrix-text, src/main/text_child.cpp), which reads the
// words of PDFs and office documents for the indexer. One child serves one document after
// another: each gets the document's open descriptor (never its path), a deadline, and the text
// it may send back at most. A child that fails, passes its deadline or answers out of turn is
// killed, and the next document starts a new one; so does every `kDocumentsPerChild`-th, and
// the one after a document the child answered "too large" (it may hold what it could not free).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

namespace vx::filra {

struct TextChildOptions {
  std::string program;  // empty: beside the executable (in a test build, the one the build made)
  std::chrono::milliseconds per_document{std::chrono::seconds(30)};
  std::uint64_t address_space = 2ULL << 30;
  std::uint64_t cpu_seconds = 600;  // for the child's whole life
  int documents_per_child = 200;
};

// The child program beside the running executable, or the build's own in a test build.
std::string default_text_child_program();

struct ChildText {
  bool ok = false;
  std::string text;    // valid UTF-8 when ok
  std::string reason;  // why not, for the log
};

class TextChild {
 public:
  explicit TextChild(TextChildOptions options = {});
  TextChild(const TextChild&) = delete;
  TextChild& operator=(const TextChild&) = delete;

  // `kind` is "pdf" or an office extension ("docx", "ods", ...).
  ChildText extract(int fd, std::string_view kind, std::size_t max_text);

  // From another thread: the document being read is given up (its child killed), and so is every
  // later one.
  void cancel();

 private:
  void drop_child();  // with mu_ held

  TextChildOptions options_;
  std::mutex mu_;  // the child's start and end, against cancel()
  std::optional<platform::ChildProcess> child_;
  bool cancelled_ = false;
  int served_ = 0;
};

}  // namespace vx::filra
