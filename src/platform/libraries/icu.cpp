// ICU, opened by the first text that needs more than ASCII (lower case, normalisation, a
// character's class, an international domain name) or the first recurrence in another calendar:
// mapping its common library and its 30 MB of data, and binding what the process calls in it,
// cost every start a few tenths of a millisecond, and most starts never call it.
//
// ICU's headers rename every function after its version (u_strToUTF8 is u_strToUTF8_72), and so
// do the definitions and the names looked up here. A function with an error code reports a library
// or function that is not there through it, as any failure of ICU's; the others stop the process.
#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/uenum.h>
#include <unicode/uidna.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <string>
#include <vector>

#include "platform/libraries/lazy_library.hpp"

namespace {

std::vector<std::string> common_places() { return {"libicuuc.so." U_ICU_VERSION_SHORT}; }
std::vector<std::string> i18n_places() { return {"libicui18n.so." U_ICU_VERSION_SHORT}; }

vx::platform::LazyLibrary icu_common("libicuuc.so." U_ICU_VERSION_SHORT, common_places);
vx::platform::LazyLibrary icu_i18n("libicui18n.so." U_ICU_VERSION_SHORT, i18n_places);

}  // namespace

// The name the library exports: the argument is expanded (renamed) before it is quoted.
#define VX_ICU_NAME(fn) #fn

// A forwarder for a function that reports failures in `*status`: a library or function that is
// not there is such a failure, and the caller gets `fallback`.
#define VX_ICU_FORWARD(library, ret, fn, params, args, status, fallback)                       \
  ret fn params {                                                                              \
    static const auto real = reinterpret_cast<decltype(&fn)>((library).find(VX_ICU_NAME(fn))); \
    if (real == nullptr) {                                                                     \
      if (U_SUCCESS(*(status))) *(status) = U_MISSING_RESOURCE_ERROR;                          \
      return fallback;                                                                         \
    }                                                                                          \
    return real args;                                                                          \
  }

extern "C" {

// Characters and strings (the common library).
VX_FORWARD(icu_common, int8_t, u_charType, (UChar32 c), (c))
VX_FORWARD(icu_common, UBool, u_hasBinaryProperty, (UChar32 c, UProperty which), (c, which))
VX_FORWARD(icu_common, UBool, u_isalnum, (UChar32 c), (c))
VX_FORWARD(icu_common, UBool, u_ispunct, (UChar32 c), (c))
VX_FORWARD(icu_common, UChar32, utf8_prevCharSafeBody,
           (const uint8_t* s, int32_t start, int32_t* pi, UChar32 c, UBool strict), (s, start, pi, c, strict))
VX_ICU_FORWARD(icu_common, UChar*, u_strFromUTF8,
               (UChar * dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                UErrorCode* pErrorCode),
               (dest, destCapacity, pDestLength, src, srcLength, pErrorCode), pErrorCode, nullptr)
VX_ICU_FORWARD(icu_common, UChar*, u_strFromUTF8Lenient,
               (UChar * dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                UErrorCode* pErrorCode),
               (dest, destCapacity, pDestLength, src, srcLength, pErrorCode), pErrorCode, nullptr)
VX_ICU_FORWARD(icu_common, UChar*, u_strFromUTF8WithSub,
               (UChar * dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode),
               (dest, destCapacity, pDestLength, src, srcLength, subchar, pNumSubstitutions, pErrorCode), pErrorCode,
               nullptr)
VX_ICU_FORWARD(icu_common, char*, u_strToUTF8,
               (char* dest, int32_t destCapacity, int32_t* pDestLength, const UChar* src, int32_t srcLength,
                UErrorCode* pErrorCode),
               (dest, destCapacity, pDestLength, src, srcLength, pErrorCode), pErrorCode, nullptr)
VX_ICU_FORWARD(icu_common, char*, u_strToUTF8WithSub,
               (char* dest, int32_t destCapacity, int32_t* pDestLength, const UChar* src, int32_t srcLength,
                UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode),
               (dest, destCapacity, pDestLength, src, srcLength, subchar, pNumSubstitutions, pErrorCode), pErrorCode,
               nullptr)
VX_ICU_FORWARD(icu_common, int32_t, u_strToLower,
               (UChar * dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                UErrorCode* pErrorCode),
               (dest, destCapacity, src, srcLength, locale, pErrorCode), pErrorCode, 0)
VX_ICU_FORWARD(icu_common, const UNormalizer2*, unorm2_getNFDInstance, (UErrorCode * pErrorCode), (pErrorCode),
               pErrorCode, nullptr)
VX_ICU_FORWARD(icu_common, const UNormalizer2*, unorm2_getNFKDInstance, (UErrorCode * pErrorCode), (pErrorCode),
               pErrorCode, nullptr)
VX_ICU_FORWARD(icu_common, int32_t, unorm2_normalize,
               (const UNormalizer2* norm2, const UChar* src, int32_t length, UChar* dest, int32_t capacity,
                UErrorCode* pErrorCode),
               (norm2, src, length, dest, capacity, pErrorCode), pErrorCode, 0)

// Domain names, locales and enumerations (the common library).
VX_ICU_FORWARD(icu_common, UIDNA*, uidna_openUTS46, (uint32_t options, UErrorCode* pErrorCode), (options, pErrorCode),
               pErrorCode, nullptr)
VX_ICU_FORWARD(icu_common, int32_t, uidna_nameToASCII_UTF8,
               (const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity, UIDNAInfo* pInfo,
                UErrorCode* pErrorCode),
               (idna, name, length, dest, capacity, pInfo, pErrorCode), pErrorCode, 0)
VX_ICU_FORWARD(icu_common, int32_t, uloc_setKeywordValue,
               (const char* keywordName, const char* keywordValue, char* buffer, int32_t bufferCapacity,
                UErrorCode* status),
               (keywordName, keywordValue, buffer, bufferCapacity, status), status, 0)
VX_ICU_FORWARD(icu_common, const char*, uenum_next, (UEnumeration * en, int32_t* resultLength, UErrorCode* status),
               (en, resultLength, status), status, nullptr)
VX_FORWARD(icu_common, void, uenum_close, (UEnumeration * en), (en))

// Calendars (the internationalisation library). A calendar only exists once ucal_open found the
// library, so the functions without an error code are reached only with it there.
VX_ICU_FORWARD(icu_i18n, UCalendar*, ucal_open,
               (const UChar* zoneID, int32_t len, const char* locale, UCalendarType type, UErrorCode* status),
               (zoneID, len, locale, type, status), status, nullptr)
VX_FORWARD(icu_i18n, void, ucal_close, (UCalendar * cal), (cal))
VX_ICU_FORWARD(icu_i18n, void, ucal_add,
               (UCalendar * cal, UCalendarDateFields field, int32_t amount, UErrorCode* status),
               (cal, field, amount, status), status, )
VX_ICU_FORWARD(icu_i18n, int32_t, ucal_get, (const UCalendar* cal, UCalendarDateFields field, UErrorCode* status),
               (cal, field, status), status, 0)
VX_ICU_FORWARD(icu_i18n, int32_t, ucal_getLimit,
               (const UCalendar* cal, UCalendarDateFields field, UCalendarLimitType type, UErrorCode* status),
               (cal, field, type, status), status, 0)
VX_ICU_FORWARD(icu_i18n, UDate, ucal_getMillis, (const UCalendar* cal, UErrorCode* status), (cal, status), status, 0)
VX_ICU_FORWARD(icu_i18n, UEnumeration*, ucal_getKeywordValuesForLocale,
               (const char* key, const char* locale, UBool commonlyUsed, UErrorCode* status),
               (key, locale, commonlyUsed, status), status, nullptr)
VX_ICU_FORWARD(icu_i18n, int32_t, ucal_getTimeZoneIDForWindowsID,
               (const UChar* winid, int32_t len, const char* region, UChar* id, int32_t idCapacity, UErrorCode* status),
               (winid, len, region, id, idCapacity, status), status, 0)
VX_FORWARD(icu_i18n, void, ucal_set, (UCalendar * cal, UCalendarDateFields field, int32_t value), (cal, field, value))
VX_FORWARD(icu_i18n, void, ucal_setAttribute, (UCalendar * cal, UCalendarAttribute attr, int32_t newValue),
           (cal, attr, newValue))
VX_ICU_FORWARD(icu_i18n, void, ucal_setDate,
               (UCalendar * cal, int32_t year, int32_t month, int32_t date, UErrorCode* status),
               (cal, year, month, date, status), status, )
VX_ICU_FORWARD(icu_i18n, void, ucal_setDateTime,
               (UCalendar * cal, int32_t year, int32_t month, int32_t date, int32_t hour, int32_t minute,
                int32_t second, UErrorCode* status),
               (cal, year, month, date, hour, minute, second, status), status, )
VX_ICU_FORWARD(icu_i18n, void, ucal_setMillis, (UCalendar * cal, UDate dateTime, UErrorCode* status),
               (cal, dateTime, status), status, )

}  // extern "C"
