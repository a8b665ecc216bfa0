#pragma once
// The file operations' fixture on real temporary folders: a private home folder ("maison"), a
// work folder ("travail") holding a folder, a link to it and a link to the data folder, and a
// stand-in database in the data folder; and the same with bind mounts made for one test and
// undone after it.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filra/fileops.hpp"
#include "filra/scan.hpp"
#include "filra_fixture.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::filra::test {

namespace fs = std::filesystem;
using vx::test::read_file;
using vx::test::write_file;

class FileOpsTest : public FilraTest {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    home_ = root_ / "maison";
    fs::create_directories(home_ / "Documents");
    write_file(home_ / "Documents/cv.txt", "cv");
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    work_ = root_ / "travail";
    fs::create_directories(work_ / "cible/dedans");
    write_file(work_ / "cible/dedans/garde.txt", "à garder");
    fs::create_directory_symlink(work_ / "cible", work_ / "lien-dossier");
    fs::create_directory_symlink(storage().data_dir, work_ / "lien-donnees");
    write_file(storage().data_dir / "valtrix.db", "données");
    places_ = protected_places(storage());
    ops_.places = places_;
    ops_.disk_roots = roots_;
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }

  Json fs_err(const std::string& cmd, const std::string& path) { return err(cmd, {{"canonicalPath", path}}); }
  Result<ScanResult> scan(const fs::path& p) {
    auto listing = list_folder(p.string());
    if (!listing) return listing;
    auto rec = record_listing(conn(), *listing, Exclusions{}, roots_);
    if (!rec) return std::unexpected(rec.error());
    return listing;
  }

  vx::test::TempDir tmp_;
  fs::path root_, home_, work_;
  std::string old_home_;
  ProtectedPlaces places_;
  std::vector<std::string> roots_ = {"/"};
  FileOps ops_;
};

// A bind mount keeps the device of the folder it shows, so only the mount itself tells that it is
// not part of the tree.
class BindMountTest : public FileOpsTest {
 protected:
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    FileOpsTest::TearDown();
  }
  // False (and the test skipped by the caller) where this process may not mount.
  bool bind(const fs::path& from, const fs::path& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    mounted_.push_back(to);
    return true;
  }
  // A small file system of its own mounted at `at` (made when missing).
  bool mount_tmpfs(const fs::path& at, const char* size = "1m") {
    fs::create_directories(at);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    mounted_.push_back(at);
    return true;
  }
  std::vector<fs::path> mounted_;
  std::string why_;
};

}  // namespace vx::filra::test
