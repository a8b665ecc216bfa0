// The time-zone database's library, opened by the first conversion that needs a zone (an event's
// times, a week drawn in the user's zone, an iCalendar file's zones): a start that answers the
// interface's first requests needs none. The four functions the calendar calls are defined here
// under their own names and forward to the library's, looked up by their linkage names. The two
// members are called through a pointer to a member function made of the library's address and a
// zero adjustment of `this`, the representation the Itanium C++ ABI gives a non-virtual member.
#include <date/tz.h>

#include <cstddef>
#include <cstring>

#include "platform/libraries/lazy_library.hpp"

namespace {

vx::platform::LazyLibrary tz("libdate-tz.so.3");

template <typename Member>
Member member_at(void* address) {
  struct Representation {
    void* function;
    std::ptrdiff_t this_adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Representation));
  const Representation r{address, 0};
  Member m;
  std::memcpy(&m, &r, sizeof m);
  return m;
}

}  // namespace

namespace date {

const time_zone* locate_zone(std::string_view tz_name) {
  static const auto real = reinterpret_cast<const time_zone* (*)(std::string_view)>(
      tz.symbol("_ZN4date11locate_zoneESt17basic_string_viewIcSt11char_traitsIcEE"));
  return real(tz_name);
}

const tzdb& get_tzdb() {
  static const auto real = reinterpret_cast<const tzdb& (*)()>(tz.symbol("_ZN4date8get_tzdbEv"));
  return real();
}

sys_info time_zone::get_info_impl(sys_seconds tp) const {
  static const auto real = member_at<sys_info (time_zone::*)(sys_seconds) const>(
      tz.symbol("_ZNK4date9time_zone13get_info_implENSt6chrono10time_pointINS1_3_V212system_clockENS1_"
                "8durationIlSt5ratioILl1ELl1EEEEEE"));
  return (this->*real)(tp);
}

local_info time_zone::get_info_impl(local_seconds tp) const {
  static const auto real = member_at<local_info (time_zone::*)(local_seconds) const>(
      tz.symbol("_ZNK4date9time_zone13get_info_implENSt6chrono10time_pointINS_7local_tENS1_"
                "8durationIlSt5ratioILl1ELl1EEEEEE"));
  return (this->*real)(tp);
}

}  // namespace date
