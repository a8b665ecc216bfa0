/*
 * Opens a shared library on first use and resolves functions in it by name. Every lookup goes
 * through handle(), which makes one attempt at opening and keeps the outcome, so later calls cost
 * only the symbol search. symbol() ends the process when the library or the function is absent,
 * while find() hands back null for callers that can report it. loaded() stands apart: it asks the
 * loader directly and neither triggers nor uses that attempt.
 */
#include "platform/libraries/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vx::platform {

namespace {

// Since this never returns, the code after a call to it can rely on the pointer just tested. The
// detail may be null because dlerror() returns null when it has no error pending, and printing
// null with %s is undefined.
[[noreturn]] void broken_install(const char* what, const char* detail) {
  std::fprintf(stderr, "bibliothèque système indisponible : %s (%s)\n", what, detail != nullptr ? detail : "?");
  std::abort();
}

}  // namespace

// Concurrent first callers block in call_once until one of them has finished, so they all read the
// same settled handle_. A failed search through the places also counts as finished: null is kept,
// and a library installed later is not noticed until the process restarts.
void* LazyLibrary::handle() {
  // One handle per library for the life of the process (never closed).
  std::call_once(once_, [this] {
    if (places_ == nullptr) {
      // RTLD_LAZY puts off binding the library's functions until they are called, which keeps
      // opening cheap. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
      // later.
      handle_ = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
      if (handle_ == nullptr) broken_install(soname_, ::dlerror());
      return;
    }
    // The first place that opens wins: with three places where the second opens, the third is not
    // tried, and error_ still holds the message about the first. That is why error_ means
    // something only when the handle is null.
    for (const std::string& place : places_()) {
      handle_ = ::dlopen(place.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (handle_ != nullptr) return;
      // Reading dlerror() also clears it, so it is called once and kept. The text belongs to the
      // loader and a later call may overwrite it, hence the copy, cut to 511 characters if longer.
      const char* why = ::dlerror();
      std::snprintf(error_, sizeof error_, "%s", why != nullptr ? why : place.c_str());
    }
  });
  return handle_;
}

bool LazyLibrary::available() { return handle() != nullptr; }

void* LazyLibrary::find(const char* name) {
  void* h = handle();
  // The null test matters: with glibc a null handle is RTLD_DEFAULT, and dlsym would search the
  // libraries already in the global scope instead of failing.
  return h != nullptr ? ::dlsym(h, name) : nullptr;
}

void* LazyLibrary::symbol(const char* name) {
  void* h = handle();
  // Reached only for a library with a list of places, as handle() has already stopped the process
  // for the others.
  if (h == nullptr) broken_install(soname_, error_);
  void* p = ::dlsym(h, name);
  if (p == nullptr) broken_install(name, ::dlerror());
  return p;
}

bool LazyLibrary::loaded() const {
  // RTLD_NOLOAD returns a handle only if the library is already mapped. The question is put by
  // soname_, even for a library that has a list of places.
  void* h = ::dlopen(soname_, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  ::dlclose(h);  // drops the reference RTLD_NOLOAD took
  return true;
}

}  // namespace vx::platform
