/*
 * Pins down the shell's fixed rules: the content security policy, the help pages' paths, anchors,
 * titles and links, the recognition of the application's own URLs, and the commands a window may
 * call. The functions are called directly with plain values and no window is created. Most tests
 * are tables, and a failing row prints its input.
 */
#include <gtest/gtest.h>

#include "shell/policy.hpp"

namespace vx::shell {
namespace {

TEST(ContentPolicy, TenDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: valtrix://ipc.localhost; "
            "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'");
  // The first 78 characters end just after the second hash, so this shows that the hashes are
  // appended to script-src, in the order given, behind its fixed sources.
  EXPECT_EQ(content_security_policy_with({"'sha256-a'", "'sha256-b'"}).substr(0, 78),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-a' 'sha256-b'");
}

TEST(HelpPage, PathsFromPages) {
  struct Case {
    std::optional<std::string> page;
    const char* path;
  };
  // Spaces and slashes at the ends are dropped, but a trailing slash still marks a directory:
  // "guide/" gives guide/index.html, where "guide" gives guide.html. "en" leads to an index page
  // even without the slash. A page with nothing left after trimming falls back to the main index,
  // as does a missing one.
  const Case cases[] = {
      {std::nullopt, "aide/index.html"},
      {"", "aide/index.html"},
      {"///", "aide/index.html"},
      {"   ", "aide/index.html"},
      {"en", "aide/en/index.html"},
      {"en/", "aide/en/index.html"},
      {"en/guide/security", "aide/en/guide/security.html"},
      {"guide/", "aide/guide/index.html"},
      {"//guide/", "aide/guide/index.html"},
      {"guide", "aide/guide.html"},
      {" guide/installation ", "aide/guide/installation.html"},
      {"modules/plan-action", "aide/modules/plan-action.html"},
  };
  for (const auto& c : cases) {
    auto r = help_page_path(c.page);
    ASSERT_TRUE(r) << c.page.value_or("<none>") << ": " << r.error();
    EXPECT_EQ(*r, c.path) << c.page.value_or("<none>");
  }
}

TEST(HelpPage, RefusedPagesShowTheCleanedPage) {
  struct Case {
    const char* page;
    const char* message;
  };
  // Capitals, dots, underscores, empty segments and accented letters are refused rather than
  // repaired. The message quotes the page after trimming, so "  /../etc/ " is shown as "../etc".
  const Case cases[] = {
      {"Guide", "page d'aide refusée : Guide"},
      {"guide/securite.html", "page d'aide refusée : guide/securite.html"},
      {"guide_securite", "page d'aide refusée : guide_securite"},
      {"guide//securite", "page d'aide refusée : guide//securite"},
      {"  /../etc/ ", "page d'aide refusée : ../etc"},
      {"sécurité", "page d'aide refusée : sécurité"},
  };
  for (const auto& c : cases) {
    auto r = help_page_path(std::string(c.page));
    ASSERT_FALSE(r) << c.page;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(HelpPage, AnchorsAndTitles) {
  // Anchors follow their own rule: the underscore accepted here is refused in a page path.
  EXPECT_EQ(clean_help_anchor("mot-de_passe2"), "mot-de_passe2");
  for (const char* bad : {"", "a b", "sécurité", "x#y", "a/b"}) {
    EXPECT_EQ(clean_help_anchor(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(clean_help_anchor(std::nullopt), std::nullopt);
  // The path selects the language of the title: a page under aide/en/ gets the English one.
  EXPECT_EQ(help_window_title("aide/en/index.html"), "VALTRIX — Help");
  EXPECT_EQ(help_window_title("aide/index.html"), "VALTRIX — Aide");
}

TEST(HelpPage, NavigationDecisions) {
  // Each URL is judged twice, as a navigation inside the help window and as a request for a new
  // window.
  struct Case {
    const char* url;
    HelpLinkAction nav;
    HelpLinkAction new_window;
  };
  using A = HelpLinkAction;
  // The host is what separates the two /aide/x.html rows: the loopback address stays in the
  // window, while example.org goes outside. Help pages may replace the current page but never open
  // a second window. On the application's own host the path must begin with "/aide/", slash and
  // lower case included. Outside links need https.
  const Case cases[] = {
      {"valtrix://localhost/aide/guide/index.html", A::Allow, A::Refuse},
      {"valtrix://localhost/aide/", A::Allow, A::Refuse},
      {"valtrix://localhost/aide", A::Refuse, A::Refuse},
      {"valtrix://localhost/index.html", A::Refuse, A::Refuse},
      {"valtrix://other/aide/index.html", A::Refuse, A::Refuse},
      {"http://localhost:1420/aide/index.html", A::Allow, A::Refuse},
      {"https://127.0.0.1/aide/x.html", A::Allow, A::Refuse},
      {"https://example.org/aide/x.html", A::OpenExternal, A::OpenExternal},
      {"https://example.org/", A::OpenExternal, A::OpenExternal},
      {"http://example.org/", A::Refuse, A::Refuse},
      {"mailto:someone@example.org", A::Refuse, A::Refuse},
      {"valtrix://localhost/Aide/index.html", A::Refuse, A::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(help_navigation_decision(c.url), c.nav) << c.url;
    EXPECT_EQ(help_new_window_decision(c.url), c.new_window) << c.url;
  }
}

TEST(AssetOrigin, OnlyOurSchemeAndHost) {
  EXPECT_TRUE(is_asset_url("valtrix://localhost/index.html"));
  EXPECT_TRUE(is_asset_url("valtrix://localhost/"));
  for (const char* u : {"https://localhost/index.html", "valtrix://localhost.evil/", "valtrix://evil/", "about:blank",
                        "file:///index.html", "", "valtrix:localhost/"}) {
    EXPECT_FALSE(is_asset_url(u)) << u;
  }
}

TEST(ShellCommands, GrantedToTheMainWindowOnly) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  };
  // Three conditions must hold together: a granted command, the window name "main" in exact case,
  // and a local origin. The read_file rows change one of the last two at a time. Grants go by
  // command, not by plugin, so restart passes where exit does not.
  const Case cases[] = {
      {"plugin:process|restart", "main", true, true}, {"plugin:process|exit", "main", true, false},
      {"plugin:fs|read_file", "main", true, true},    {"plugin:fs|remove", "main", true, false},
      {"plugin:fs|read_file", "aide", true, false},   {"plugin:fs|read_file", "Main", true, false},
      {"plugin:fs|read_file", "main", false, false},  {"plugin:global-shortcut|register", "main", true, false},
      {"plugin:webview|print", "main", true, false},  {"plugin:window|set_title", "main", true, false},
      {"plugin:window|destroy", "main", true, true},  {"plugin:app|version", "other", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_command_allowed(c.key, c.window, c.local), c.allowed) << c.key << " from " << c.window;
  }
}

}  // namespace
}  // namespace vx::shell
