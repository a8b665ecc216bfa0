/*
 * Filters command-line arguments down to existing files and keeps them in a mutex-guarded queue
 * until they are taken. The event carries no paths: it only tells the interface to read the queue.
 */
#include "app/opened_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "app/shell.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

std::vector<std::string> collect_file_args(const std::vector<std::string>& args, std::size_t skip,
                                           const fs::path& cwd) {
  std::vector<std::string> out;
  for (std::size_t i = skip; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.empty() || a.front() == '-') continue;
    fs::path p(a);
    // With an empty `cwd` the path stays relative, and stat resolves it against this process's own
    // working folder.
    if (!p.is_absolute()) p = cwd / p;
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(platform::path_text(p));
  }
  return out;
}

std::vector<std::string> collect_args_lossy(int argc, char** argv) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(argc));
  // A null entry becomes empty text, so the positions of the others are kept.
  for (int i = 0; i < argc; ++i) out.push_back(platform::lossy_utf8(argv[i] ? argv[i] : ""));
  return out;
}

fs::path current_folder() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? fs::path() : p;
}

void queue_opened_files(AppHandle* app, OpenedFiles& queue, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  {
    std::lock_guard lock(queue.mu);
    queue.pending.insert(queue.pending.end(), paths.begin(), paths.end());
    // Cuts from the end: with 18 paths waiting, a batch of 5 makes 23 and its last three are
    // dropped.
    if (queue.pending.size() > OpenedFiles::kMaxPending) queue.pending.resize(OpenedFiles::kMaxPending);
  }
  // The paths wait in the queue: an interface that misses the nudge takes them when it next reads it.
  if (app) (void)app->emit("app://open-files", nullptr);
}

std::vector<std::string> take_opened_files(OpenedFiles& queue) {
  std::lock_guard lock(queue.mu);
  std::vector<std::string> out;
  // The swap empties the queue under the lock, so no path is returned twice.
  out.swap(queue.pending);
  return out;
}

void on_second_instance(AppHandle* app, OpenedFiles& queue, const std::vector<std::string>& args,
                        const std::string& cwd) {
  focus_main_window();
  // Skips one argument, the program's own name.
  queue_opened_files(app, queue, collect_file_args(args, 1, fs::path(cwd)));
}

}  // namespace vx::app
