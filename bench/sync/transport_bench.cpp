// The files of a first sync put on a WebDAV server (rclone on 127.0.0.1) through the WebDAV
// target, against the curl program putting the same bytes to the same server in the same run
// (one process, one connection kept open, the files in turn). Eleven small files (a note's size)
// for each larger one (a document's), at two sizes for the slope. The target writes each file
// aside and then moves it into place (two requests where curl makes one): the price of a file
// that appears whole or not at all on any server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "rclone_server.hpp"
#include "support/ratio_main.hpp"
#include "sync/webdav_target.hpp"

namespace {

namespace fs = std::filesystem;

vx::test::RcloneServer& server() {
  static vx::test::RcloneServer s;
  return s;
}

std::string bytes_of(int i) {
  // Sealed files look random: no compression helps either side.
  std::string b(i % 12 == 11 ? 16 * 1024 : 1024, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(i + 1);
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return b;
}

// The files once, on this machine's disk, for curl.
const fs::path& local_files(int n) {
  static std::map<int, fs::path> made;
  auto [it, fresh] = made.try_emplace(n, fs::temp_directory_path() / fmt::format("vx-sync-bench-{}-{}", ::getpid(), n));
  if (fresh) {
    fs::create_directories(it->second);
    for (int i = 0; i < n; ++i) std::ofstream(it->second / fmt::format("{:06}", i), std::ios::binary) << bytes_of(i);
  }
  return it->second;
}

int run = 0;

void BM_TargetPut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) files.push_back(bytes_of(i));
  for (auto _ : state) {
    auto t =
        vx::sync::WebDavTarget::open(server().url() + fmt::format("target-{}", ++run), vx::test::RcloneServer::kUser,
                                     vx::dav::Secret(vx::test::RcloneServer::kPassword));
    if (!t) throw std::runtime_error("target");
    for (int i = 0; i < n; ++i) {
      auto put = (*t)->put_new(fmt::format("segments/{:06}", i), files[static_cast<std::size_t>(i)]);
      if (!put) {
        state.SkipWithError(put.error().detail.c_str());
        break;
      }
    }
  }
}

void BM_CurlPut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path& dir = local_files(n);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = fmt::format("curl-{}", ++run);
    const std::string user = fmt::format("{}:{}", vx::test::RcloneServer::kUser, vx::test::RcloneServer::kPassword);
    for (const std::string& c : {folder + "/", folder + "/segments/"}) {
      if (std::system(fmt::format("curl -sf -o /dev/null -u '{}' -X MKCOL '{}{}'", user, server().url(), c).c_str()) !=
          0) {
        state.SkipWithError("MKCOL failed");
      }
    }
    const fs::path config = dir.string() + ".curlrc";
    {
      std::ofstream cfg(config);
      cfg << "silent\nfail\nuser = \"" << vx::test::RcloneServer::kUser << ":" << vx::test::RcloneServer::kPassword
          << "\"\n";
      for (int i = 0; i < n; ++i) {
        cfg << "upload-file = \"" << (dir / fmt::format("{:06}", i)).string() << "\"\nurl = \"" << server().url()
            << folder << "/segments/" << fmt::format("{:06}", i) << "\"\noutput = \"/dev/null\"\n";
      }
    }
    state.ResumeTiming();
    if (std::system(("curl -K '" + config.string() + "'").c_str()) != 0) state.SkipWithError("curl failed");
  }
}

}  // namespace

BENCHMARK(BM_CurlPut)->Arg(220)->Arg(2200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TargetPut)->Arg(220)->Arg(2200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  return vx::bench::ratio_main(
      argc, argv, {{"BM_TargetPut/2200", "BM_CurlPut/2200"}, {"BM_TargetPut/220", "BM_CurlPut/220"}},
      {{"BM_TargetPut/2200", "BM_TargetPut/220", 10}, {"BM_CurlPut/2200", "BM_CurlPut/220", 10}});
}
