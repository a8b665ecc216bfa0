#include "platform/libraries/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vx::platform {

namespace {

[[noreturn]] void broken_install(const char* what, const char* detail) {
  std::fprintf(stderr, "bibliothèque système indisponible : %s (%s)\n", what, detail != nullptr ? detail : "?");
  std::abort();
}

}  // namespace

void* LazyLibrary::handle() {
  // One handle per library for the life of the process (never closed).
  std::call_once(once_, [this] {
    handle_ = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) broken_install(soname_, ::dlerror());
  });
  return handle_;
}

void* LazyLibrary::symbol(const char* name) {
  void* p = ::dlsym(handle(), name);
  if (p == nullptr) broken_install(name, ::dlerror());
  return p;
}

bool LazyLibrary::loaded() const {
  void* h = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  ::dlclose(h);  // drops the reference RTLD_NOLOAD took
  return true;
}

}  // namespace vx::platform
