// System libraries opened on first use: not mapped before the first call of one of their
// functions, mapped after it; a library that cannot be opened stops the process naming it.

#include <glib.h>
#include <gtest/gtest.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/lower.hpp"
#include "platform/credential_store.hpp"
#include "platform/libraries/lazy_library.hpp"
#include "platform/notifier.hpp"

namespace vx::platform {
namespace {

TEST(LazyLibrary, OpenedByTheFirstCallOfOneOfItsFunctions) {
  LazyLibrary notify("libnotify.so.4");
  LazyLibrary secret("libsecret-1.so.0");
  ASSERT_FALSE(notify.loaded());
  ASSERT_FALSE(secret.loaded());

  // With or without a notification service, the call goes through the library.
  (void)desktop_notifier()("Valtrix", "");
  EXPECT_TRUE(notify.loaded());
  EXPECT_FALSE(secret.loaded());

  auto entry = secret_service_store()->open("valtrix-lazy-library-test", "nobody");
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(secret.loaded()) << "opening an entry reads nothing";
  (void)(*entry)->read();
  EXPECT_TRUE(secret.loaded());
}

// GLib's two functions taking a variable list of values pass the list on whole (the file
// manager's "show in folder" builds its D-Bus call with them); GLib itself prints the value made.
TEST(LazyLibrary, GLibsVariadicFunctionsPassTheirValuesOn) {
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", "file:///tmp/a");
  g_variant_builder_add(&items, "s", "file:///tmp/b");
  GVariant* call = g_variant_new("(ass)", &items, "startup");
  ASSERT_NE(call, nullptr);
  LazyLibrary glib("libglib-2.0.so.0");
  const auto print = reinterpret_cast<decltype(&g_variant_print)>(glib.symbol("g_variant_print"));
  gchar* text = print(call, FALSE);
  EXPECT_STREQ(text, "(['file:///tmp/a', 'file:///tmp/b'], 'startup')");
  g_free(text);
  g_variant_unref(call);
}

TEST(LazyLibraryDeathTest, AMissingLibraryStopsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LazyLibrary missing("libvaltrix-absente.so.0");
        (void)missing.symbol("vx_absente");
      },
      "bibliothèque système indisponible : libvaltrix-absente.so.0");
  EXPECT_DEATH(
      {
        LazyLibrary notify("libnotify.so.4");
        (void)notify.symbol("vx_fonction_absente");
      },
      "bibliothèque système indisponible : vx_fonction_absente");
}

// An optional library: the first place that opens is used; when none does, the process goes on
// and says why, and only a call into the library stops it.
TEST(LazyLibrary, AnOptionalLibraryIsOpenedFromTheFirstPlaceThatHasIt) {
  LazyLibrary found("libm.so.6",
                    [] { return std::vector<std::string>{"/nonexistent/valtrix/libm.so.6", "libm.so.6"}; });
  EXPECT_TRUE(found.available());
  EXPECT_TRUE(found.loaded());
  EXPECT_NE(found.symbol("cbrt"), nullptr);

  LazyLibrary absent("libvaltrix-absente.so.0", [] {
    return std::vector<std::string>{"libvaltrix-absente.so.0", "/nonexistent/valtrix/libvaltrix-absente.so.0"};
  });
  EXPECT_FALSE(absent.available());
  EXPECT_FALSE(absent.available()) << "the answer stays";
  EXPECT_NE(std::string(absent.open_error()).find("/nonexistent/valtrix/libvaltrix-absente.so.0"), std::string::npos)
      << absent.open_error();
}

// For a function with an error path of its own, a library or function that is not there is an
// answer, not the end of the process.
TEST(LazyLibrary, FindAnswersNullForWhatIsNotThere) {
  LazyLibrary found("libm.so.6", [] { return std::vector<std::string>{"libm.so.6"}; });
  EXPECT_NE(found.find("cbrt"), nullptr);
  EXPECT_EQ(found.find("vx_fonction_absente"), nullptr);
  LazyLibrary absent("libvaltrix-absente.so.0", [] { return std::vector<std::string>{"libvaltrix-absente.so.0"}; });
  EXPECT_EQ(absent.find("vx_absente"), nullptr);
}

// ICU is mapped by the first text beyond ASCII, and its functions go through under the names its
// version gives them. In a process of its own: another test of this one may have opened it.
TEST(LazyLibraryDeathTest, IcuIsOpenedByTheFirstTextBeyondAscii) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LazyLibrary icu("libicuuc.so." U_ICU_VERSION_SHORT);
        const bool before = icu.loaded();
        const bool ascii = vx::to_lower_full("ASCII") == "ascii" && !icu.loaded();
        const bool beyond = vx::to_lower_full("ÉTÉ İ") == "été i̇" && icu.loaded();
        std::fprintf(stderr, "before %d ascii %d beyond %d\n", before, ascii, beyond);
        ::_exit(!before && ascii && beyond ? 0 : 1);
      },
      testing::ExitedWithCode(0), "before 0 ascii 1 beyond 1");
}

TEST(LazyLibraryDeathTest, ACallIntoAMissingOptionalLibraryStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LazyLibrary absent("libvaltrix-absente.so.0",
                           [] { return std::vector<std::string>{"libvaltrix-absente.so.0"}; });
        (void)absent.symbol("vx_absente");
      },
      "bibliothèque système indisponible : libvaltrix-absente.so.0");
}

}  // namespace
}  // namespace vx::platform
