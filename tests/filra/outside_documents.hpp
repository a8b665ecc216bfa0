#pragma once
// Documents made by the programs people make them with: PDFs converted by LibreOffice headless, a
// .docx by python-docx and an .xlsx by openpyxl (Debian's python3, which has them). One process of
// each kind for a whole table of files, since each costs seconds to start.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace vx::test {

// A single-quoted shell word.
inline std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A Python string literal.
inline std::string py_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Converts each text file of `sources` to a PDF of the same stem in `out_dir`, in one LibreOffice
// run with a profile of its own under `work` (runs side by side never share one). True when every
// PDF is there.
inline bool libreoffice_pdfs(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& out_dir,
                             const std::filesystem::path& work) {
  std::string cmd = "HOME=" + shell_word(work.string()) + " soffice -env:UserInstallation=file://" +
                    shell_word((work / "profil-lo").string()) + " --headless --convert-to pdf --outdir " +
                    shell_word(out_dir.string());
  for (const auto& s : sources) cmd += " " + shell_word(s.string());
  cmd += " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  for (const auto& s : sources) {
    if (!std::filesystem::exists(out_dir / (s.stem().string() + ".pdf"))) return false;
  }
  return true;
}

// Runs a Python script with Debian's interpreter; true on success.
inline bool run_python(const std::string& script, const std::filesystem::path& work) {
  const auto file = work / "script.py";
  write_file(file, script);
  const std::string cmd = "/usr/bin/python3 " + shell_word(file.string()) + " >/dev/null 2>&1";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(file);
  return ok;
}

}  // namespace vx::test
