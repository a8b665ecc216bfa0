// The words inside files, through the real executable.
//
// First scan with content: a tree of 20,000 mixed files (VX_FILRA_BENCH_CONTENT_FILES) in folders
// of 1,000 (55 % .txt, 20 % .md, 5 % PDF, 5 % .docx, 15 % pictures with no text), scanned by a
// fresh logged-in headless executable, the time running until the indexer has read every file.
// Against, on the same tree in the same run: `pdftotext` for each PDF, the .docx read by the same
// zip reader in process, the text files read as they are, and every file's name, path and text
// inserted into a plain (unencrypted) SQLite FTS5 table, one transaction per folder. The
// difference is the encrypted database, the file index's rows, the decoding of text, the text
// child's descriptor passing and limits, and the low priority of the indexer's thread.
//
// A ping while the indexer works: cmd_db_health_check, timed one call at a time (a tenth of a
// millisecond apart, 20,000 of them: on a quiet machine the indexer reads the folder in about ten
// seconds, less than 20,000 pings half a millisecond apart take) while a folder of 20,000 files
// is read (2,000 PDFs, 500 .docx, the rest plain text), against the same call once the indexer is
// idle. The counters say the slowest call of each (the goal is under 50 ms while extracting).
//
// A folder indexed with everything below it: a tree of 100,000 files (VX_FILRA_BENCH_ROOT_FILES)
// in three levels of folders of 100, one in five a text document of the kinds above (20,000), the
// others files with no text, added as one indexed folder and timed until its walk and its reading
// are done, the slowest ping of the main process during it in the counters. Against, on the same
// tree in the same run: `find` listing it, `pdftotext` for each PDF, the .docx read by the same zip
// reader, the text files as they are, and every file inserted into a plain SQLite FTS5 table.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "filra/pdf_fixture.hpp"
#include "filra/zip_fixture.hpp"
#include "main/text/office_text.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"
#include "support/ratio_main.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int env_count(const char* name, int fallback) {
  if (const char* v = std::getenv(name)) return std::max(1, std::atoi(v));
  return fallback;
}

std::string words(int i, int n) {
  static const char* kWords[] = {"rapport", "budget", "facture",      "association", "réunion", "compte",
                                 "été",     "jardin", "bibliothèque", "mandragore",  "lettre",  "projet"};
  std::string out;
  for (int k = 0; k < n; ++k) {
    out += kWords[(i * 7 + k * 3) % 12];
    out += k % 9 == 8 ? ".\n" : " ";
  }
  return out;
}

// A word found only inside file number `i`.
std::string marker(int i) { return "repere" + std::to_string(i) + "x"; }

// Writes the kind of file number `i` into `dir`.
void make_file(const fs::path& dir, int i) {
  const int slot = i % 20;
  const std::string stem = "fichier-" + std::to_string(i);
  if (slot == 0) {
    vx::test::write_file(
        dir / (stem + ".pdf"),
        vx::test::make_text_pdf({{"Document " + std::to_string(i), words(i, 40)}, {words(i + 1, 40), marker(i)}}));
  } else if (slot == 1) {
    vx::test::write_file(
        dir / (stem + ".docx"),
        vx::test::make_zip({{"word/document.xml", vx::test::docx_xml({words(i, 60), words(i + 2, 60), marker(i)})}}));
  } else if (slot <= 4) {
    std::string bytes(4096, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 31 + i) & 0xFF);
    vx::test::write_file(dir / (stem + ".jpg"), bytes);
  } else if (slot <= 8) {
    vx::test::write_file(dir / (stem + ".md"), "# Note " + std::to_string(i) + "\n\n" + words(i, 120) + marker(i));
  } else {
    vx::test::write_file(dir / (stem + ".txt"), words(i, 150) + marker(i));
  }
}

// File number `i` of the indexed folder's tree: one in five a document (the mix above), the others
// pictures with no text.
void make_root_file(const fs::path& dir, int i) {
  if (i % 5 == 0) {
    const int d = i / 5;
    // Every document holds text: the mix's pictures are text files here.
    if (d % 20 >= 2 && d % 20 <= 4) {
      vx::test::write_file(dir / ("fichier-" + std::to_string(d) + ".txt"), words(d, 150) + marker(d));
    } else {
      make_file(dir, d);
    }
    return;
  }
  vx::test::write_file(dir / ("image-" + std::to_string(i) + ".jpg"), std::string(512, static_cast<char>(i & 0x7F)));
}

std::vector<std::string> make_tree(const fs::path& root, int files, int per_folder) {
  std::vector<std::string> folders;
  for (int i = 0; i < files; ++i) {
    if (i % per_folder == 0) {
      folders.push_back((root / ("dossier-" + std::to_string(i / per_folder))).string());
      fs::create_directories(folders.back());
    }
    make_file(folders.back(), i);
  }
  return folders;
}

// A fresh headless executable in a home of its own, logged in.
struct Instance {
  vx::test::PrivateHome home;
  vx::test::HeadlessClient client{home.env()};
  Instance() {
    auto r = client.call(
        "cmd_auth_create_user",
        vx::Json{{"email", "bench@example.org"}, {"displayName", "Bench"}, {"password", "un mot de passe assez long"}});
    if (!r.ok) throw std::runtime_error(r.raw);
  }
  bool busy() {
    auto r = client.call("cmd_filra_index_status");
    return r.ok && r.value.value("busy", false);
  }
  bool wait_idle(std::chrono::seconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
      if (!busy()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

struct Tree {
  vx::test::TempDir tmp;
  std::vector<std::string> folders;
  int files = 0;
  Tree() {
    files = env_count("VX_FILRA_BENCH_CONTENT_FILES", 20'000);
    folders = make_tree(fs::canonical(tmp.path()) / "arbre", files, 1000);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_FirstScanWithContent(benchmark::State& state) {
  auto& t = tree();
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = std::make_unique<Instance>();
    state.ResumeTiming();
    for (const auto& f : t.folders) {
      auto r = inst->client.call("cmd_filra_scan_folder", vx::Json{{"path", f}}, "", 600s);
      if (!r.ok) {
        state.SkipWithError(r.raw.substr(0, 200).c_str());
        return;
      }
    }
    if (!inst->wait_idle(1800s)) {
      state.SkipWithError("the indexer did not finish");
      return;
    }
    state.PauseTiming();
    // The last PDF, .docx and text file of the tree: found by what is inside them.
    for (int i : {t.files - 20, t.files - 19, t.files - 1}) {
      auto hits =
          inst->client.call("cmd_filra_search", vx::Json{{"query", marker(i)}, {"scope", {{"kind", "all_disks"}}}});
      if (!hits.ok || hits.value.size() != 1 || hits.value[0].value("matched", "") != "content") {
        state.SkipWithError(("not found inside: " + marker(i)).c_str());
      }
    }
    inst.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = t.files;
}

std::string read_all(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::string pdftotext(const std::string& path) {
  const std::string cmd = "pdftotext -q -enc UTF-8 '" + path + "' - 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

void BM_PdftotextAndFts5(benchmark::State& state) {
  auto& t = tree();
  for (auto _ : state) {
    state.PauseTiming();
    vx::test::TempDir dbdir;
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open((dbdir.path() + "/plain.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE t USING fts5(name, path, body)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (name, path, body) VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
    std::size_t text_bytes = 0;
    for (const auto& folder : t.folders) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      DIR* d = ::opendir(folder.c_str());
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string body;
        if (name.ends_with(".pdf")) {
          body = pdftotext(path);
        } else if (name.ends_with(".docx")) {
          body = vx::text::office_text(read_all(path), vx::text::OfficeKind::Docx).value_or("");
        } else if (name.ends_with(".txt") || name.ends_with(".md")) {
          body = read_all(path);
        }
        text_bytes += body.size();
        sqlite3_bind_text(ins, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      ::closedir(d);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    benchmark::DoNotOptimize(text_bytes);
  }
  state.counters["files"] = t.files;
}

// ---- a ping while the indexer reads ----

struct Busy {
  vx::test::TempDir tmp;
  std::unique_ptr<Instance> inst;
  std::string folder;
  Busy() {
    folder = (fs::canonical(tmp.path()) / "documents").string();
    fs::create_directories(folder);
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::vector<std::string>> pages;
      for (int p = 0; p < 4; ++p)
        pages.push_back({"Page " + std::to_string(p), words(i + p, 80), words(i + p + 1, 80)});
      vx::test::write_file(fs::path(folder) / ("doc-" + std::to_string(i) + ".pdf"), vx::test::make_text_pdf(pages));
    }
    for (int i = 0; i < 500; ++i) {
      vx::test::write_file(
          fs::path(folder) / ("lettre-" + std::to_string(i) + ".docx"),
          vx::test::make_zip({{"word/document.xml", vx::test::docx_xml({words(i, 400), words(i, 400)})}}));
    }
    for (int i = 0; i < 17'500; ++i) {
      vx::test::write_file(fs::path(folder) / ("note-" + std::to_string(i) + ".txt"), words(i, 200));
    }
    inst = std::make_unique<Instance>();
  }
};

Busy& busy() {
  static Busy b;
  return b;
}

double timed_ping(Instance& inst) {
  const auto t0 = Clock::now();
  auto r = inst.client.call("cmd_db_health_check");
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return r.ok ? s : -1;
}

void report_pings(benchmark::State& state, std::vector<double>& seen) {
  if (seen.empty()) return;
  std::sort(seen.begin(), seen.end());
  state.counters["median_ms"] = seen[seen.size() / 2] * 1000;
  state.counters["max_ms"] = seen.back() * 1000;
  state.counters["pings"] = static_cast<double>(seen.size());
}

void BM_PingWhileExtracting(benchmark::State& state) {
  auto& b = busy();
  auto scan = b.inst->client.call("cmd_filra_scan_folder", vx::Json{{"path", b.folder}}, "", 600s);
  if (!scan.ok) {
    state.SkipWithError(scan.raw.substr(0, 200).c_str());
    return;
  }
  std::vector<double> seen;
  for (auto _ : state) {
    const double s = timed_ping(*b.inst);
    if (s < 0) {
      state.SkipWithError("the ping failed");
      break;
    }
    state.SetIterationTime(s);
    seen.push_back(s);
    if (!b.inst->busy()) {
      state.SkipWithError("the indexer finished before the pings did: make the folder larger");
      break;
    }
    std::this_thread::sleep_for(100us);
  }
  report_pings(state, seen);
}

void BM_PingIdle(benchmark::State& state) {
  auto& b = busy();
  if (!b.inst->wait_idle(1800s)) {
    state.SkipWithError("the indexer did not finish");
    return;
  }
  std::vector<double> seen;
  for (auto _ : state) {
    const double s = timed_ping(*b.inst);
    if (s < 0) {
      state.SkipWithError("the ping failed");
      break;
    }
    state.SetIterationTime(s);
    seen.push_back(s);
    std::this_thread::sleep_for(10ms);
  }
  report_pings(state, seen);
}

// ---- a folder indexed with everything below it ----

struct RootTree {
  vx::test::TempDir tmp;
  fs::path root;
  int files = 0;
  RootTree() {
    files = env_count("VX_FILRA_BENCH_ROOT_FILES", 100'000);
    root = fs::canonical(tmp.path()) / "Documents";
    // Three levels: a/b/c, a hundred files in each folder.
    for (int i = 0; i < files; ++i) {
      const int f = i / 100;
      const fs::path dir =
          root / ("a" + std::to_string(f / 100)) / ("b" + std::to_string(f / 10 % 10)) / ("c" + std::to_string(f % 10));
      if (i % 100 == 0) fs::create_directories(dir);
      make_root_file(dir, i);
    }
  }
};

RootTree& root_tree() {
  static RootTree t;
  return t;
}

void BM_IndexedFolder(benchmark::State& state) {
  auto& t = root_tree();
  std::vector<double> pings;
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = std::make_unique<Instance>();
    state.ResumeTiming();
    auto added = inst->client.call("cmd_filra_add_index_root", vx::Json{{"path", t.root.string()}});
    if (!added.ok) {
      state.SkipWithError(added.raw.substr(0, 200).c_str());
      return;
    }
    bool done = false;
    for (auto until = Clock::now() + 3600s; !done && Clock::now() < until;) {
      const double p = timed_ping(*inst);
      if (p >= 0) pings.push_back(p);
      auto roots = inst->client.call("cmd_filra_list_index_roots");
      done = roots.ok && roots.value.size() == 1 && roots.value[0]["state"] == "idle" &&
             roots.value[0]["walked_at"].is_number() && !inst->busy();
      if (!done) std::this_thread::sleep_for(50ms);
    }
    if (!done) {
      state.SkipWithError("the walk did not finish");
      return;
    }
    state.PauseTiming();
    for (int i : {t.files - 5, t.files / 2 - (t.files / 2) % 5}) {
      auto hits =
          inst->client.call("cmd_filra_search", vx::Json{{"query", marker(i / 5)}, {"scope", {{"kind", "all_disks"}}}});
      if (!hits.ok || hits.value.empty()) state.SkipWithError("a document of the tree was not found inside");
    }
    inst.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = t.files;
  report_pings(state, pings);
}

void BM_FindPdftotextAndFts5(benchmark::State& state) {
  auto& t = root_tree();
  for (auto _ : state) {
    state.PauseTiming();
    vx::test::TempDir dbdir;
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open((dbdir.path() + "/plain.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE t USING fts5(name, path, body)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (name, path, body) VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
    std::FILE* list = ::popen(("find '" + t.root.string() + "' -type f").c_str(), "r");
    char line[4096];
    int in_tx = 0;
    std::size_t text_bytes = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    while (list && std::fgets(line, sizeof line, list)) {
      std::string path(line);
      if (!path.empty() && path.back() == '\n') path.pop_back();
      const std::string name = fs::path(path).filename().string();
      std::string body;
      if (name.ends_with(".pdf")) body = pdftotext(path);
      else if (name.ends_with(".docx"))
        body = vx::text::office_text(read_all(path), vx::text::OfficeKind::Docx).value_or("");
      else if (name.ends_with(".txt") || name.ends_with(".md")) body = read_all(path);
      text_bytes += body.size();
      sqlite3_bind_text(ins, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      if (++in_tx == 1000) {
        sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
        in_tx = 0;
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (list) ::pclose(list);
    sqlite3_finalize(ins);
    sqlite3_close(db);
    benchmark::DoNotOptimize(text_bytes);
  }
  state.counters["files"] = t.files;
}

}  // namespace

BENCHMARK(BM_PdftotextAndFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FirstScanWithContent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PingWhileExtracting)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20'000);
BENCHMARK(BM_PingIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2'000);

BENCHMARK(BM_FindPdftotextAndFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexedFolder)->Unit(benchmark::kMillisecond)->Iterations(1);

VX_BENCH_RATIO_MAIN({{"BM_FirstScanWithContent", "BM_PdftotextAndFts5"},
                     {"BM_PingWhileExtracting", "BM_PingIdle"},
                     {"BM_IndexedFolder", "BM_FindPdftotextAndFts5"}})
