// The text child: reads the words of the documents the file manager indexes (PDF through poppler,
// office documents and EPUB books through their zip's parts, HTML and RTF by readers of their own,
// saved mails through GMime), one request after another, for as long as
// the application keeps it. Started by the indexer (filra/text_child.hpp) with its limits; once
// its libraries are loaded it gives up what it does not need (platform/child_sandbox.hpp): no
// file it could open by name but poppler's own data, no process, no network.
//
// A request is the frame 'Q' "<kind> <max text bytes>" with the document's open descriptor handed
// over along with it; the child never learns its path. The answer is 'T' and the text (UTF-8, at
// most the bytes asked for, pages and paragraphs on lines of their own) or 'F' and why it could
// not be read. A document larger than 50 MiB is refused unread; a PDF whose streams inflate past
// their bounds (main/text/pdf_bounds.hpp), or a document that needs more memory than the child
// has, is answered "too large: …".

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "main/text/mail_text.hpp"
#include "main/text/markup_text.hpp"
#include "main/text/office_text.hpp"
#include "main/text/pdf_bounds.hpp"
#include "platform/child_process.hpp"
#include "platform/child_sandbox.hpp"

namespace {

constexpr std::size_t kMaxDocumentBytes = 52'428'800;
constexpr std::size_t kMaxTextBytes = 8 << 20;

void to_stderr(const std::string& msg, void*) { std::fprintf(stderr, "poppler: %s\n", msg.c_str()); }

// The whole file behind `fd`, from its start, at most one byte past the limit.
bool read_document(int fd, std::string& out, std::string& why) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes) {
    why = "larger than 50 MiB";
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > kMaxDocumentBytes) break;
      out.resize(std::min<std::size_t>(out.size() * 2, kMaxDocumentBytes + 1));
    }
    const ssize_t k = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (k < 0) {
      why = "read failed";
      return false;
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  if (got > kMaxDocumentBytes) {
    why = "larger than 50 MiB";
    return false;
  }
  out.resize(got);
  return true;
}

std::string cut(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

bool pdf_text(const std::string& bytes, std::size_t max, std::string& out, std::string& why) {
  // Streams that inflate past what the child can hold are refused before poppler reads a page.
  if (auto too_far = vx::text::pdf_inflates_too_far(bytes.data(), bytes.size())) {
    why = std::move(*too_far);
    return false;
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    why = "not a readable PDF";
    return false;
  }
  if (doc->is_locked()) {
    why = "locked PDF";
    return false;
  }
  for (int i = 0, n = doc->pages(); i < n && out.size() < max; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto text = page->text().to_utf8();
    for (char c : text) out.push_back(c == '\f' ? '\n' : c);  // a page break is a line break
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  }
  out = cut(std::move(out), max);
  return true;
}

// The child reads documents for the background indexing only: it yields the processor and the
// disk to everything else, as the indexer's own thread does.
void lower_own_priority() {
  (void)::setpriority(PRIO_PROCESS, 0, 19);
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

}  // namespace

int main() {
  lower_own_priority();
  poppler::set_debug_error_function(to_stderr, nullptr);
  // Poppler hands its text over through iconv, which reads its list of conversions on first use:
  // read now, while files may still be opened.
  (void)poppler::ustring::from_utf8("é").to_utf8();
  vx::text::prepare_mail_text();
  {
    vx::platform::SandboxPolicy policy;
    policy.read_trees = {"/usr/share/poppler", "/usr/lib/x86_64-linux-gnu/gconv"};
    auto applied = vx::platform::enter_sandbox(policy);
    if (!applied) {
      std::fprintf(stderr, "valtrix-text: sandbox: %s\n", applied.error().c_str());
      return 4;
    }
    // Without Landlock no file could be held to poppler's data: none is opened at all.
    if (applied->landlock_abi == 0) {
      if (auto f = vx::platform::forbid_file_opens(); !f) {
        std::fprintf(stderr, "valtrix-text: sandbox: %s\n", f.error().c_str());
        return 4;
      }
    }
  }
  vx::platform::FrameReader reader(256);
  for (;;) {
    std::vector<int> fds;
    auto request = reader.next_from_fd(STDIN_FILENO, &fds);
    if (!request) return 0;  // the parent is done with this child
    auto reply = [&](char tag, std::string_view payload) {
      for (int fd : fds) ::close(fd);
      return vx::platform::write_frame(STDOUT_FILENO, tag, payload);
    };
    const std::string& q = request->payload;
    const auto space = q.find(' ');
    if (request->tag != 'Q' || fds.size() != 1 || space == std::string::npos) {
      if (!reply('F', "malformed request")) return 0;
      continue;
    }
    const std::string kind = q.substr(0, space);
    const std::size_t max = std::min<std::size_t>(std::strtoull(q.c_str() + space + 1, nullptr, 10), kMaxTextBytes);
    std::string bytes, text, why;
    auto read_text = [&] {
      vx::text::OfficeKind office{};
      if (kind == "pdf") return pdf_text(bytes, max, text, why);
      auto answer = [&](std::expected<std::string, std::string> r) {
        if (!r) {
          why = std::move(r.error());
          return false;
        }
        text = std::move(*r);
        return true;
      };
      if (kind == "html" || kind == "htm" || kind == "xhtml") return answer(vx::text::html_text(bytes, max));
      if (kind == "rtf") return answer(vx::text::rtf_text(bytes, max));
      if (kind == "eml") return answer(vx::text::mail_text(bytes, max));
      if (kind == "epub") {
        vx::text::OfficeLimits limits;
        limits.max_text_bytes = max;
        return answer(vx::text::epub_text(bytes, limits));
      }
      if (vx::text::office_kind_of(kind, &office)) {
        vx::text::OfficeLimits limits;
        limits.max_text_bytes = max;
        auto r = vx::text::office_text(bytes, office, limits);
        if (!r) {
          why = r.error();
          return false;
        }
        text = std::move(*r);
        return true;
      }
      why = "unknown kind " + kind;
      return false;
    };
    bool ok = read_document(fds[0], bytes, why);
    if (ok) {
      // Memory the document needs beyond the child's, however it is asked for, ends this
      // document with "too large" (the parent then starts another child).
      try {
        ok = read_text();
      } catch (const std::bad_alloc&) {
        ok = false;
        text.clear();
        why = "too large: the document needs more memory than the text child has";
      }
    }
    std::string().swap(bytes);
    if (!(ok ? reply('T', text) : reply('F', why))) return 0;
  }
}
