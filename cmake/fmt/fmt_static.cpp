// fmt's compiled part, built here as a static archive from the headers the system installs
// (format-inl.h is the library's own source), in place of libfmt.so: one shared library fewer for
// the loader to open, map and bind at every start of the executable and of each child program.
// The objects that include fmt keep the flags of the shared library's users (FMT_SHARED, which
// only gives the declarations default visibility here), so they are the same with either, and
// this file defines what the shared library would have: the out-of-line functions and the
// templates format.h declares as instantiated elsewhere.

#ifdef FMT_HEADER_ONLY
#error fmt_static.cpp builds the compiled library: FMT_HEADER_ONLY must not be defined
#endif

#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

#ifndef FMT_STATIC_THOUSANDS_SEPARATOR
template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;
#endif

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                 locale_ref);

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);

}  // namespace detail
FMT_END_NAMESPACE
