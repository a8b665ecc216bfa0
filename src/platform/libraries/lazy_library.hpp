#pragma once
// System libraries that only some commands need (the HTTP client, the mail libraries, OpenSSL,
// the Secret Service, desktop notifications, GIO, GLib, libsodium, the time-zone database, qpdf, ICU) are
// opened the first time one of their functions is called, not when the process starts: each costs
// start-up time and resident memory in every run, and most runs never send a mail or reach a
// model provider.
//
// Each library's functions are defined in libraries/<name>.cpp under their own names, with the
// declarations of the library's own headers, and forward to the library's definitions, looked up
// once. The libraries are part of the installed system (package dependencies): one that cannot
// be opened, or lacks a function, is a broken install, and the process stops naming it. An
// optional library (the analytics engine, shipped beside the application) is looked for in a list
// of places instead, and the process runs on without it until something calls into it.

#include <mutex>
#include <string>
#include <vector>

namespace vx::platform {

class LazyLibrary {
 public:
  // The places an optional library is looked for, in order: paths, or names the dynamic loader
  // looks up.
  using Places = std::vector<std::string> (*)();

  // `soname`: the name the dynamic loader finds the library by ("libcurl.so.4").
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  // A library the process can run without (the analytics engine): opened from the first of
  // `places()` that opens; available() tells whether one did.
  constexpr LazyLibrary(const char* soname, Places places) : soname_(soname), places_(places) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name` in the library, opened by the first call. A library or function that is
  // not there stops the process (for an optional library, ask available() first).
  void* symbol(const char* name);
  // Whether the library could be opened, opening it the first time. A required library that
  // cannot be opened stops the process instead.
  bool available();
  // The address of `name`, or null when the library cannot be opened or lacks it: for a function
  // with an error path of its own, which then reports the failure to its caller.
  void* find(const char* name);
  // Why an optional library could not be opened (the loader's last message), once available()
  // answered false.
  const char* open_error() const { return error_; }
  // Whether the library is mapped in this process (opened by us or by anyone else).
  bool loaded() const;
  const char* soname() const { return soname_; }

 private:
  void* handle();
  const char* soname_;
  Places places_ = nullptr;
  std::once_flag once_;
  void* handle_ = nullptr;
  char error_[512] = {};
};

}  // namespace vx::platform

// Inside a forwarder: `real` is the library's own `fn`, looked up by the first call.
#define VX_LAZY_FN(library, fn) static const auto real = reinterpret_cast<decltype(&fn)>((library).symbol(#fn))

// A forwarder: `ret fn params` as the library's header declares it, calling the library's own
// with `args`.
#define VX_FORWARD(library, ret, fn, params, args) \
  ret fn params {                                  \
    VX_LAZY_FN(library, fn);                       \
    return real args;                              \
  }
