// The permanent delete's walk (filra/tree.hpp) on two shapes, each tree built again before every
// iteration (not timed):
//   - a chain of nested folders, at two depths: the ratio of the deeper to the shallower shows how
//     the cost grows with depth (2 for a walk linear in depth, 4 for one that grows with its square);
//   - one folder of many files, against a bare readdir and unlinkat loop over the same folder.
// TMPDIR decides where the trees are built (a file system in memory keeps the disk out of it).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "filra/fd.hpp"
#include "filra/tree.hpp"
#include "support/ratio_main.hpp"

namespace {

std::string scratch() {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vx-tree-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

void make_chain(int root, int depth) {
  if (::mkdirat(root, "arbre", 0700) != 0) throw std::runtime_error("mkdirat");
  int fd = ::openat(root, "arbre", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth; ++i) {
    ::mkdirat(fd, "d", 0700);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

void make_wide(int root, int files) {
  if (::mkdirat(root, "arbre", 0700) != 0) throw std::runtime_error("mkdirat");
  const int fd = ::openat(root, "arbre", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < files; ++i)
    ::close(::openat(fd, ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ::close(fd);
}

// The baseline: what any removal of a flat folder has to do.
void bare_remove(int root) {
  const int fd = ::openat(root, "arbre", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = ::fdopendir(fd);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") ::unlinkat(fd, n.c_str(), 0);
  }
  ::closedir(d);
  ::unlinkat(root, "arbre", AT_REMOVEDIR);
}

template <class Build, class Remove>
void run(benchmark::State& state, Build build, Remove remove) {
  const std::string dir = scratch();
  const int root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    state.PauseTiming();
    build(root);
    state.ResumeTiming();
    remove(root);
  }
  ::close(root);
  ::rmdir(dir.c_str());
}

void tree_remove(int root, const std::string& shown) {
  auto r = vx::filra::remove_tree_at(root, "arbre", shown, vx::filra::default_stat_at());
  if (!r) throw std::runtime_error(r.error().message);
}

void BM_RemoveChain(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  run(state, [&](int root) { make_chain(root, depth); }, [](int root) { tree_remove(root, "arbre"); });
}
void BM_RemoveWide(benchmark::State& state) {
  run(state, [](int root) { make_wide(root, 10'000); }, [](int root) { tree_remove(root, "arbre"); });
}
void BM_BareRemoveWide(benchmark::State& state) {
  run(state, [](int root) { make_wide(root, 10'000); }, bare_remove);
}

}  // namespace

BENCHMARK(BM_RemoveChain)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RemoveChain)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareRemoveWide)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RemoveWide)->Unit(benchmark::kMillisecond)->Iterations(10);

VX_BENCH_RATIO_MAIN({{"BM_RemoveChain/10000", "BM_RemoveChain/5000"}, {"BM_RemoveWide", "BM_BareRemoveWide"}})
