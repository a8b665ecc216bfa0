// Provider keys and the OpenAI-compatible binding over the in-memory credential store.

#include <gtest/gtest.h>

#include <memory>

#include "mindro/commands/keys.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {
namespace {

using platform::MemoryCredentialStore;

// Thirty-two hex digits, the form a tenant takes at the front of its entries' user names.
const std::string kTenant = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

TEST(ProviderKeys, StoreHasReadDelete) {
  auto store = std::make_shared<MemoryCredentialStore>();
  // A key that was never stored is a successful false, not an error; value() relies on that.
  EXPECT_EQ(has_api_key(*store, kTenant, CloudProviderKind::OpenRouter).value(), false);
  // Blanks trim to nothing and are refused; the size check that follows shows that the refusal
  // came before any write.
  EXPECT_EQ(store_api_key(*store, kTenant, CloudProviderKind::OpenRouter, "   ").error(),
            MindroError::invalid_input("clé API vide"));
  EXPECT_EQ(store->size(), 0u);
  // A key goes out in a request header: a control character in it is refused, not stored.
  for (const char* bad : {"sk-part1\r\nX-Injected: yes", "sk-\tx", "sk-\x7f"}) {
    // These control characters (CR LF, a tab, DEL) sit inside or at the end of the key. DEL is not
    // whitespace, so trimming does not take it off.
    EXPECT_EQ(store_api_key(*store, kTenant, CloudProviderKind::OpenRouter, bad).error(),
              MindroError::invalid_input("clé API invalide : elle contient un caractère de contrôle"))
        << bad;
  }
  EXPECT_EQ(store->size(), 0u);
  // The line break at the end is accepted here, so trimming has to come before the control
  // character check; the other way round, a key pasted with its newline would be refused.
  ASSERT_TRUE(store_api_key(*store, kTenant, CloudProviderKind::OpenRouter, "  sk-or-1 \n"));
  // Peeking at the store directly pins the service name and the "tenant:provider" user name.
  // Changing either would leave keys already stored out of reach.
  EXPECT_EQ(store->peek("valtrix-mindro", kTenant + ":openrouter"), "sk-or-1");
  EXPECT_EQ(has_api_key(*store, kTenant, CloudProviderKind::OpenRouter).value(), true);
  // Reading takes the provider as text where storing took the enum; both must lead to the same
  // entry.
  EXPECT_EQ(read_api_key(*store, kTenant, "openrouter").value().view(), "sk-or-1");
  // Another tenant sees nothing.
  EXPECT_EQ(has_api_key(*store, kOther, CloudProviderKind::OpenRouter).value(), false);
  // Unlike has_api_key, reading turns an absent key into an error, and the comparison covers its
  // full text.
  EXPECT_EQ(read_api_key(*store, kOther, "openrouter").error(),
            (MindroError{MindroError::Kind::ApiKeyMissing,
                         "Aucune clé API enregistrée pour « openrouter ». Saisissez votre clé dans MINDRO → N2 (elle "
                         "est stockée dans le trousseau de votre OS)."}));
  ASSERT_TRUE(delete_api_key(*store, kTenant, CloudProviderKind::OpenRouter));
  // The second delete finds nothing and still succeeds, so callers need not check first.
  ASSERT_TRUE(delete_api_key(*store, kTenant, CloudProviderKind::OpenRouter));
  EXPECT_EQ(store->size(), 0u);
}

TEST(ProviderKeys, OpenAiCompatibleDeleteRemovesTheBinding) {
  auto store = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(store_api_key(*store, kTenant, CloudProviderKind::OpenAiCompatible, "k"));
  ASSERT_TRUE(write_host_binding(*store, kTenant, std::string("https://api.example.com")));
  EXPECT_EQ(read_host_binding(*store, kTenant).value(), "https://api.example.com");
  ASSERT_TRUE(delete_api_key(*store, kTenant, CloudProviderKind::OpenAiCompatible));
  // Key and binding are separate entries; zero shows that the one delete removed both.
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(read_host_binding(*store, kTenant).value(), std::nullopt);
  ASSERT_TRUE(write_host_binding(*store, kTenant, std::nullopt));  // nothing to delete: done
}

TEST(ProviderKeys, StoreFailuresAreKeyring) {
  auto store = std::make_shared<MemoryCredentialStore>();
  // From here on the store's calls fail with this text, which must come through unchanged under
  // the Keyring kind.
  store->fail_with("Cannot autolaunch D-Bus without X11 $DISPLAY");
  const MindroError keyring{MindroError::Kind::Keyring, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
  EXPECT_EQ(has_api_key(*store, kTenant, CloudProviderKind::Anthropic).error(), keyring);
  EXPECT_EQ(store_api_key(*store, kTenant, CloudProviderKind::Anthropic, "k").error(), keyring);
  EXPECT_EQ(delete_api_key(*store, kTenant, CloudProviderKind::Anthropic).error(), keyring);
  EXPECT_EQ(read_api_key(*store, kTenant, "anthropic").error(), keyring);
  // Writing no binding is a delete, so it reaches the store and can fail like the others.
  EXPECT_EQ(write_host_binding(*store, kTenant, std::nullopt).error(), keyring);
}

}  // namespace
}  // namespace vx::mindro
