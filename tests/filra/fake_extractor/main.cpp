// Stand-ins for the PDF text extractor, chosen by the name they are started under: "echo" copies
// its input to its output, "abort" crashes, "hang" never answers, "alloc" allocates without end,
// "silent" closes its outputs and stays for 20 s, "fail" exits with status 2, "forks" answers and
// exits but leaves a process of its own holding its output for 20 s (its number written to the
// stand-in's path followed by ".pid"), "reveal" writes what it was given of its parent: its
// environment, its open descriptors and the signal it gets when its parent ends.

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  std::vector<char> in;
  char buf[1 << 16];
  for (ssize_t r; (r = ::read(0, buf, sizeof buf)) > 0;) in.insert(in.end(), buf, buf + r);
  if (name == "echo") {
    for (std::size_t off = 0; off < in.size();) {
      ssize_t w = ::write(1, in.data() + off, in.size() - off);
      if (w <= 0) return 3;
      off += static_cast<std::size_t>(w);
    }
    return 0;
  }
  if (name == "abort") std::abort();
  if (name == "silent") {
    ::close(1);
    ::close(2);
    ::sleep(20);
    return 0;
  }
  if (name == "forks") {
    const pid_t left = ::fork();
    if (left == 0) {
      ::sleep(20);
      ::_exit(0);
    }
    if (FILE* f = std::fopen((std::string(argv[0]) + ".pid").c_str(), "w")) {
      std::fprintf(f, "%d", static_cast<int>(left));
      std::fclose(f);
    }
    static const char text[] = "texte";
    return ::write(1, text, sizeof text - 1) == sizeof text - 1 ? 0 : 3;
  }
  if (name == "reveal") {
    std::string out;
    for (char** e = environ; *e != nullptr; ++e) out += std::string("env ") + *e + "\n";
    if (DIR* d = ::opendir("/proc/self/fd")) {
      const int own = ::dirfd(d);
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) out += std::string("fd ") + e->d_name + "\n";
      }
      ::closedir(d);
    }
    int sig = 0;
    ::prctl(PR_GET_PDEATHSIG, &sig);
    out += "pdeathsig " + std::to_string(sig) + "\n";
    return ::write(1, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3;
  }
  if (name == "hang") {
    for (;;) ::pause();
  }
  if (name == "alloc") {
    std::vector<char*> blocks;
    for (;;) {
      char* p = static_cast<char*>(std::malloc(64 << 20));
      if (!p) return 4;  // the address-space limit stops it
      std::memset(p, 1, 64 << 20);
      blocks.push_back(p);
    }
  }
  return 2;
}
