// The checks of decks, versions, overlays and settings, and the light form of a deck, on values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "db/errors.hpp"
#include "slidra/store/deck_blobs.hpp"
#include "slidra/store/deck_rules.hpp"
#include "slidra/store/overlay_rules.hpp"

namespace vx::slidra {
namespace {

// The string constructor repeats one byte, but é and ß take two in UTF-8, hence a helper that
// repeats a whole string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Every level costs one opening and one closing bracket, so the bracket at column n opens level n.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A JSON string literal of exactly `total` bytes.
std::string json_string_of(std::size_t total) { return "\"" + std::string(total - 2, 'a') + "\""; }

// The total includes the 22 bytes of the prefix: 4096 gives 4074 fill characters. It must be at
// least 22, as the unsigned subtraction would wrap below that.
std::string data_uri(std::size_t total, char fill = 'Q') {
  std::string s = "data:image/png;base64,";
  s.append(total - s.size(), fill);
  return s;
}

// Turns success into a text of its own, so that a table can hold accepted and refused inputs with
// one expected string each.
std::string message_of(const std::expected<void, StoreError>& r) { return r ? std::string("<ok>") : r.error().message; }

TEST(DeckRules, NameIsTrimmedAndCountedInCharacters) {
  EXPECT_EQ(validate_deck_name("  Bilan  ").value(), "Bilan");
  // The literal is split because a hexadecimal escape takes every hex digit that follows it, and
  // the B of Bilan is one. Trimming covers Unicode white space, not just ASCII.
  EXPECT_EQ(validate_deck_name("\xE3\x80\x80"
                               "Bilan"
                               "\xC2\xA0"
                               "\t")
                .value(),
            "Bilan");  // U+3000, U+00A0
  // 200 characters here are 400 bytes, so a limit counted in bytes would refuse this name.
  EXPECT_EQ(validate_deck_name(repeat("é", 200)).value(), repeat("é", 200));
  // U+2028, the line separator, counts as white space too, so a name made of it alone is empty
  // after trimming.
  for (const std::string& bad : {std::string("   "), std::string(""), std::string("\u2028")}) {
    EXPECT_EQ(validate_deck_name(bad).error(), StoreError::invalid_input("le nom de la présentation est vide")) << bad;
  }
  EXPECT_EQ(validate_deck_name(repeat("é", 201)).error(),
            StoreError::invalid_input("nom de la présentation trop long (maximum 200 caractères)"));
}

TEST(DeckRules, DocumentIsSizedBeforeItIsParsed) {
  const std::string json_prefix = "la définition n'est pas du JSON valide : ";
  struct Case {
    std::string text;
    std::string message;
  };
  // The last three texts fix the rounding of the size in the message. From 1 byte to exactly 1 MiB
  // over the limit it says 65, and one byte further it says 66. At the limit itself the text is
  // still parsed and accepted.
  const std::vector<Case> cases = {
      {"null", "<ok>"},
      {"42", "<ok>"},
      {"[]", "<ok>"},
      {" {} ", "<ok>"},
      {nested(100'000), "<ok>"},
      {"", json_prefix + "EOF while parsing a value at line 1 column 0"},
      {"{", json_prefix + "EOF while parsing an object at line 1 column 1"},
      {"{}a", json_prefix + "trailing characters at line 1 column 3"},
      {std::string(1'048'577, 'x'), json_prefix + "expected value at line 1 column 1"},
      {json_string_of(kDeckMaxBytes), "<ok>"},
      // Over the limit: refused for its size although it is not JSON at all.
      {std::string(kDeckMaxBytes + 1, 'x'),
       "Présentation trop volumineuse (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images."},
      {std::string(kDeckMaxBytes + 1024 * 1024, 'x'),
       "Présentation trop volumineuse (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images."},
      {std::string(kDeckMaxBytes + 1024 * 1024 + 1, 'x'),
       "Présentation trop volumineuse (66 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images."},
  };
  for (const auto& c : cases) {
    // The text is cut to 20 characters in the failure message, as some of the cases are larger
    // than 64 MiB.
    EXPECT_EQ(message_of(validate_deck_json(c.text)), c.message) << c.text.size() << " bytes: " << c.text.substr(0, 20);
  }
}

TEST(DeckRules, VersionLabelsAndKinds) {
  EXPECT_EQ(validate_version_label(std::nullopt).value(), std::nullopt);
  // A blank label becomes no label, where a blank deck name is an error. The length is counted
  // after trimming and in characters: 200 ß are 400 bytes.
  EXPECT_EQ(validate_version_label(" \t ").value(), std::nullopt);
  EXPECT_EQ(validate_version_label("  Jalon  ").value(), "Jalon");
  EXPECT_EQ(validate_version_label(repeat("ß", 200)).value(), repeat("ß", 200));
  EXPECT_EQ(validate_version_label(repeat("ß", 201)).error(), StoreError::invalid_input("nom de version trop long"));

  // An omitted kind means manual, but an empty one is refused below like any unknown word.
  EXPECT_EQ(resolve_version_kind(std::nullopt).value(), "manual");
  for (const char* k : {"auto", "manual", "variant"}) EXPECT_EQ(resolve_version_kind(std::string(k)).value(), k);
  // Kinds are compared exactly, without trimming or case folding, and the message quotes the value
  // as it was received.
  for (const char* k : {"Manual", " auto", "", "auto "}) {
    EXPECT_EQ(
        resolve_version_kind(std::string(k)).error(),
        StoreError::invalid_input(std::string("snapshot kind must be 'auto', 'manual' or 'variant', got '") + k + "'"));
  }
  EXPECT_EQ(check_id_not_empty("").error(), StoreError::invalid_input("identifiant vide"));
  // Only a string of length zero is refused; a space goes on to the lookup, which will not find
  // it.
  EXPECT_TRUE(check_id_not_empty(" ").has_value());
}

TEST(OverlayRules, ChecksRunInOrder) {
  struct Case {
    SlideOverlayInput input;
    std::string message;
  };
  // The order is id, index, size, JSON: the second input breaks both the index and the size rule
  // and gets the index's message. A size of exactly 1,000,000 bytes passes, scalars pass, and
  // nesting is accepted up to 127 levels, far below what a deck may have.
  const std::vector<Case> cases = {
      {{"", -1, "{"}, "empty document_id"},
      {{" ", -1, std::string(1'000'001, ' ')}, "slide_index must be >= 0"},
      {{"d", 0, std::string(1'000'001, ' ')}, "overlay_json too large (max 1000000 bytes)"},
      {{"d", 0, json_string_of(1'000'000)}, "<ok>"},
      {{"d", 0, "  {}  "}, "<ok>"},
      {{"d", 0, "7"}, "<ok>"},
      {{"d", 0, "null"}, "<ok>"},
      {{"d", 3, nested(127)}, "<ok>"},
      {{"d", 3, nested(128)}, "invalid overlay_json"},
      {{"d", 0, ""}, "invalid overlay_json"},
      {{"d", 0, "{"}, "invalid overlay_json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(check_overlay_input(c.input)), c.message) << c.input.overlay_json.substr(0, 20);
  }
}

TEST(OverlayRules, MasterIsOneOfFive) {
  const std::string refusal =
      R"(master_id must be one of ["blank", "titleBar", "footerStrip", "cornerAccent", "frame"])";
  for (const char* ok : {"blank", "titleBar", "footerStrip", "cornerAccent", "frame"}) {
    EXPECT_TRUE(check_settings_input({"d", std::string(ok)}).has_value()) << ok;
  }
  // No master at all is valid, whereas the empty string tried below is a wrong master.
  EXPECT_TRUE(check_settings_input({"d", std::nullopt}).has_value());
  for (const char* bad : {"TitleBar", " frame", "frame ", ""}) {
    EXPECT_EQ(message_of(check_settings_input({"d", std::string(bad)})), refusal) << bad;
  }
  EXPECT_EQ(message_of(check_settings_input({"", std::string("nope")})), "empty document_id");
}

TEST(DeckLightForm, NormalFormWithLargeContentsReferenced) {
  std::vector<SnapshotBlob> blobs;
  // Members sorted, white space gone, optional escapes dropped, a repeated member keeps its last value.
  auto light =
      deck_light_form(" { \"b\" : [ 1 , 2.50 ] ,\n \"a\" : \"\\u0041\\/\" , \"b\" : {\"z\":1e2,\"y\":-0} } ", blobs);
  ASSERT_TRUE(light.has_value());
  // The second b wins, so the array is gone. The escapes become A and a plain slash, 1e2 is
  // written as the floating-point number 100.0 and -0 as the integer 0.
  EXPECT_EQ(*light, R"({"a":"A/","b":{"y":0,"z":100.0}})");
  EXPECT_TRUE(blobs.empty());

  // 4096 bytes is the smallest content replaced by a reference; the 4095 bytes of small stay in
  // the text.
  const std::string img = data_uri(4096);
  const std::string other = data_uri(5000, 'R');
  const std::string small = data_uri(4095, 'S');
  Json deck = Json::object();
  // The same image twice must give one blob and two equal references. The last two are long enough
  // but do not begin with data: exactly, one because of its capital and one because of its leading
  // space, so they stay as they are.
  deck["slides"] = Json::array({Json{{"src", img}}, Json{{"src", img}}, Json{{"src", small}}, Json{{"src", other}},
                                Json{{"src", "Data:" + std::string(5000, 'x')}}, Json{{"src", " " + img}}});
  deck[img] = 1;  // keys are never replaced
  blobs.clear();
  auto with_images = deck_light_form(write_json(deck), blobs);
  ASSERT_TRUE(with_images.has_value());
  ASSERT_EQ(blobs.size(), 2u);
  // Blobs come in the order in which their contents first appear in the deck, each content once.
  EXPECT_EQ(blobs[0].data, img);
  EXPECT_EQ(blobs[1].data, other);
  const std::string ref = "valtrix-blob:" + blobs[0].hash;
  // The prefix has 13 characters and the hash 64.
  EXPECT_EQ(ref.size(), 77u);
  Json back = *parse_json(*with_images);
  EXPECT_EQ(back["slides"][0]["src"], ref);
  EXPECT_EQ(back["slides"][1]["src"], ref);
  EXPECT_EQ(back["slides"][2]["src"], small);
  EXPECT_EQ(back["slides"][3]["src"], "valtrix-blob:" + blobs[1].hash);
  EXPECT_EQ(back["slides"][4]["src"], "Data:" + std::string(5000, 'x'));
  EXPECT_EQ(back["slides"][5]["src"], " " + img);
  EXPECT_TRUE(back.contains(img));
}

TEST(DeckLightForm, ReadsAt127LevelsAndRefuses128) {
  std::vector<SnapshotBlob> blobs;
  // The nested arrays are already in normal form, so the output equals the input.
  EXPECT_EQ(deck_light_form(nested(127), blobs).value(), nested(127));
  auto deep = deck_light_form(nested(128), blobs);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(),
            StoreError::internal("présentation illisible : recursion limit exceeded at line 1 column 128"));
}

}  // namespace
}  // namespace vx::slidra
