// libcurl, opened by the first HTTP request (the assistant's providers, the updater).
#define CURL_DISABLE_TYPECHECK 1  // the option checks are macros named like the functions below
#include <curl/curl.h>

#include <cstdarg>

#include "platform/libraries/lazy_library.hpp"

namespace {
vx::platform::LazyLibrary curl_library("libcurl.so.4");
}

extern "C" {

CURLcode curl_global_init(long flags) {
  VX_LAZY_FN(curl_library, curl_global_init);
  return real(flags);
}
CURL* curl_easy_init(void) {
  VX_LAZY_FN(curl_library, curl_easy_init);
  return real();
}
// The option's value is one argument whose type the option's number range says (the ranges of
// curl.h: long, object pointer, function pointer, curl_off_t, blob).
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  VX_LAZY_FN(curl_library, curl_easy_setopt);
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}
CURLcode curl_easy_perform(CURL* curl) {
  VX_LAZY_FN(curl_library, curl_easy_perform);
  return real(curl);
}
void curl_easy_cleanup(CURL* curl) {
  VX_LAZY_FN(curl_library, curl_easy_cleanup);
  real(curl);
}
// A kept handle's options back to their defaults; its connections stay open for the next request.
void curl_easy_reset(CURL* curl) {
  VX_LAZY_FN(curl_library, curl_easy_reset);
  real(curl);
}
// Every information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  VX_LAZY_FN(curl_library, curl_easy_getinfo);
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return real(curl, info, out);
}
const char* curl_easy_strerror(CURLcode code) {
  VX_LAZY_FN(curl_library, curl_easy_strerror);
  return real(code);
}
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  VX_LAZY_FN(curl_library, curl_slist_append);
  return real(list, data);
}
void curl_slist_free_all(struct curl_slist* list) {
  VX_LAZY_FN(curl_library, curl_slist_free_all);
  real(list);
}

// The multi interface: a transfer driven by our own loop, which a stop can wake at once.
CURLM* curl_multi_init(void) {
  VX_LAZY_FN(curl_library, curl_multi_init);
  return real();
}
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  VX_LAZY_FN(curl_library, curl_multi_add_handle);
  return real(multi, easy);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  VX_LAZY_FN(curl_library, curl_multi_remove_handle);
  return real(multi, easy);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  VX_LAZY_FN(curl_library, curl_multi_perform);
  return real(multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  VX_LAZY_FN(curl_library, curl_multi_poll);
  return real(multi, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMcode curl_multi_wakeup(CURLM* multi) {
  VX_LAZY_FN(curl_library, curl_multi_wakeup);
  return real(multi);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  VX_LAZY_FN(curl_library, curl_multi_info_read);
  return real(multi, msgs_in_queue);
}
CURLMcode curl_multi_cleanup(CURLM* multi) {
  VX_LAZY_FN(curl_library, curl_multi_cleanup);
  return real(multi);
}

}  // extern "C"
