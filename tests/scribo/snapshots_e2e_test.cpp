// Versions and writing profiles through the headless transport after a login.
#include <gtest/gtest.h>

#include <string>

#include "scribo_session.hpp"

namespace vx::test {
namespace {

// The total includes the 22 bytes of the prefix: data_uri(4096) appends 4,074 fill characters. It
// must be at least 22, or the unsigned subtraction wraps round.
std::string data_uri(std::size_t total_bytes, char fill = 'Q') {
  std::string s = "data:image/png;base64,";
  s.append(total_bytes - s.size(), fill);
  return s;
}

// A content in the sorted compact form versions store, so that it comes back byte for byte.
std::string doc_with_images(const std::vector<std::string>& srcs, const std::string& text = "bonjour") {
  // The keys are written in alphabetical order (attrs before type, content before type) and
  // without spaces. Each image ends with a comma, which is valid because the text node always
  // follows. Sources and text are inserted unescaped, so they must hold no quote or backslash.
  std::string out = R"({"content":[)";
  for (const auto& s : srcs) out += R"({"attrs":{"src":")" + s + R"("},"type":"image"},)";
  out += R"({"text":")" + text + R"(","type":"text"}],"type":"doc"})";
  return out;
}

bool is_reference(const std::string& s) {
  // The prefix takes 13 bytes and 64 lowercase hexadecimal digits follow, which makes 77. Without
  // the length check the bare prefix would pass, since there would be no wrong digit to find.
  return s.size() == 77 && s.rfind("valtrix-blob:", 0) == 0 &&
         s.find_first_not_of("0123456789abcdef", 13) == std::string::npos;
}

// The tests share one session and its data, so each creates its own documents and lists versions
// by document id.
class Snapshots : public SharedScriboSession {
 protected:
  // Takes a version of the document. The fields of `extra` are copied last, so they add to the
  // input or replace what it holds. A refusal is reported as a failure and gives null.
  Json snap(const std::string& doc_id, const Json& extra = Json::object()) {
    Json input{{"document_id", doc_id}};
    for (auto it = extra.begin(); it != extra.end(); ++it) input[it.key()] = it.value();
    return s().ok("cmd_scribo_create_snapshot", {{"input", input}});
  }
};

TEST_F(Snapshots, KindsAndLabels) {
  const std::string doc = s().create_document("Versions", R"({"type":"doc"})", "texte")["id"];
  Json manual = snap(doc, {{"label", "  Premier jet  "}});
  EXPECT_EQ(manual["kind"], "manual");
  EXPECT_EQ(manual["label"], "  Premier jet  ");  // stored as received at creation
  EXPECT_EQ(manual["title"], "Versions");
  EXPECT_EQ(manual["content_text"], "texte");
  EXPECT_EQ(manual["document_id"], doc);
  std::vector<std::string> keys;
  // Compares the order of the keys in the reply as well as their names.
  for (auto it = manual.begin(); it != manual.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "document_id", "title", "content_json", "content_text", "label",
                                            "snapshot_at", "kind"}));

  for (const char* bad : {"Auto", ""}) {
    // An empty kind is refused like any other unknown text; only leaving the field out gives
    // "manual", as above.
    EXPECT_EQ(s().err("cmd_scribo_create_snapshot", {{"input", {{"document_id", doc}, {"kind", bad}}}}),
              store_error("InvalidInput",
                          std::string("snapshot kind must be 'auto', 'manual' or 'variant', got '") + bad + "'"));
  }
  EXPECT_EQ(s().err("cmd_scribo_create_snapshot", {{"input", {{"document_id", ""}}}}),
            store_error("InvalidInput", "empty document_id"));
  EXPECT_EQ(s().err("cmd_scribo_create_snapshot", {{"input", {{"document_id", "absent"}}}}),
            store_error("NotFound", "absent"));

  Json automatic = snap(doc, {{"kind", "auto"}});
  Json variant = snap(doc, {{"kind", "variant"}});
  // Returns the whole reply, since some of the renames below must be refused.
  auto rename = [&](const Json& id, const Json& label) {
    return s().call("cmd_scribo_rename_snapshot", {{"id", id}, {"label", label}});
  };
  auto get = [&](const Json& id) { return s().ok("cmd_scribo_get_snapshot", {{"snapshotId", id}}); };

  // Renaming trims the label, unlike creation, which kept the same text with its spaces.
  ASSERT_TRUE(rename(manual["id"], "  Premier jet  ").ok);
  EXPECT_EQ(get(manual["id"])["label"], "Premier jet");
  // A blank label removes the label but leaves the kind alone.
  ASSERT_TRUE(rename(manual["id"], " \t ").ok);
  EXPECT_TRUE(get(manual["id"])["label"].is_null());
  EXPECT_EQ(get(manual["id"])["kind"], "manual");

  // Giving a label to an automatic version makes it manual; renaming it with null does not. A
  // variant stays a variant even with a label.
  ASSERT_TRUE(rename(automatic["id"], nullptr).ok);
  EXPECT_EQ(get(automatic["id"])["kind"], "auto");
  ASSERT_TRUE(rename(automatic["id"], "Jalon").ok);
  EXPECT_EQ(get(automatic["id"])["kind"], "manual");
  ASSERT_TRUE(rename(variant["id"], "Fin alternative").ok);
  EXPECT_EQ(get(variant["id"])["kind"], "variant");

  // 200 letters of two bytes are 400 bytes, so the limit counts characters; the added x makes 201.
  std::string label_200;
  for (int i = 0; i < 200; ++i) label_200 += "é";
  EXPECT_TRUE(rename(variant["id"], label_200).ok);
  auto too_long = rename(variant["id"], label_200 + "x");
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.value, store_error("InvalidInput", "snapshot label too long"));
  EXPECT_EQ(rename("", "x").value, store_error("InvalidInput", "empty id"));
  EXPECT_EQ(rename("inconnu", "x").value, store_error("NotFound", "inconnu"));

  EXPECT_EQ(s().err("cmd_scribo_get_snapshot", {{"snapshotId", ""}}), store_error("InvalidInput", "empty snapshot_id"));
  EXPECT_EQ(s().err("cmd_scribo_get_snapshot", {{"snapshotId", "inconnu"}}), store_error("NotFound", "inconnu"));
  EXPECT_EQ(s().err("cmd_scribo_restore_snapshot", {{"snapshotId", ""}}),
            store_error("InvalidInput", "empty snapshot_id"));
  EXPECT_EQ(s().err("cmd_scribo_delete_snapshot", {{"id", "inconnu"}}), store_error("NotFound", "inconnu"));
  EXPECT_EQ(s().err("cmd_scribo_delete_snapshot", {{"id", ""}}), store_error("InvalidInput", "empty id"));
  EXPECT_EQ(s().err("cmd_scribo_list_snapshots", {{"documentId", ""}}),
            store_error("InvalidInput", "empty document_id"));
  // Listing for an unknown document gives an empty list, whereas reading or deleting an unknown
  // version is an error.
  EXPECT_EQ(s().ok("cmd_scribo_list_snapshots", {{"documentId", "inconnu"}}), Json::array());

  Json listed = s().ok("cmd_scribo_list_snapshots", {{"documentId", doc}});
  // The manual, automatic and variant versions; the refused creations left none.
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t i = 1; i < listed.size(); ++i) {
    // Newest first. Equal times are allowed, as versions can be taken within the same clock tick.
    EXPECT_GE(listed[i - 1]["snapshot_at"].get<std::int64_t>(), listed[i]["snapshot_at"].get<std::int64_t>());
  }
}

TEST_F(Snapshots, LargeDataStringsMoveOutAndComeBackExactly) {
  const std::string img = data_uri(6000);
  // The same 6,000-byte image twice, around one of 4,095 bytes, a byte short of the threshold.
  const std::string content = doc_with_images({img, data_uri(4095, 'R'), img});
  Json doc = s().create_document("Illustré", content, "légende");
  const std::string id = doc["id"];

  Json created = snap(id);
  // The reply to a creation holds the light content, with references in place of the large
  // strings.
  Json light = *parse_json(created["content_json"].get<std::string>());
  const std::string ref = light["content"][0]["attrs"]["src"];
  EXPECT_TRUE(is_reference(ref)) << ref;
  EXPECT_EQ(light["content"][2]["attrs"]["src"], ref);                   // one content, one reference
  EXPECT_EQ(light["content"][1]["attrs"]["src"], data_uri(4095, 'R'));  // under the threshold: inline
  Json listed = s().ok("cmd_scribo_list_snapshots", {{"documentId", id}});
  ASSERT_EQ(listed.size(), 1u);
  // The list gives the same light form as the creation; reading one version, below, puts the data
  // back.
  EXPECT_EQ(listed[0], created);

  Json got = s().ok("cmd_scribo_get_snapshot", {{"snapshotId", created["id"]}});
  EXPECT_EQ(got["content_json"], content);

  // Change the document, then restore the version: the bytes come back.
  ASSERT_TRUE(s().ok("cmd_scribo_update_document",
                     {{"id", id}, {"patch", {{"content_json", R"({"type":"doc"})"}, {"content_text", nullptr}}}})
                  .is_object());
  // The update replaced the content and cleared the text, so both must come from the version here.
  // The reply is the document itself, equal to what a later read returns.
  Json restored = s().ok("cmd_scribo_restore_snapshot", {{"snapshotId", created["id"]}});
  EXPECT_EQ(restored["content_json"], content);
  EXPECT_EQ(restored["content_text"], "légende");
  EXPECT_EQ(restored["title"], "Illustré");
  EXPECT_EQ(s().ok("cmd_scribo_get_document", {{"id", id}}), restored);

  // 4,096 bytes is the threshold.
  Json at_threshold = s().create_document("Seuil", doc_with_images({data_uri(4096, 'S')}));
  // At exactly 4,096 bytes the string moves out, so the threshold is inclusive.
  Json light2 = *parse_json(snap(at_threshold["id"])["content_json"].get<std::string>());
  EXPECT_TRUE(is_reference(light2["content"][0]["attrs"]["src"]));
}

TEST_F(Snapshots, StoredTextsThatAreNotReferencesReadAsStored) {
  // Not JSON: stored unchanged, read unchanged — also when it holds the reference prefix.
  for (const std::string& raw : {std::string("{pas du json"), std::string(R"({"t":"valtrix-blob:)")}) {
    // The second text contains the prefix but is cut off before its closing quote and brace, so it
    // does not parse. It must pass unchanged through creation, reading and restoring.
    Json doc = s().create_document("Brut", raw);
    Json created = snap(doc["id"]);
    EXPECT_EQ(created["content_json"], raw);
    EXPECT_EQ(s().ok("cmd_scribo_get_snapshot", {{"snapshotId", created["id"]}})["content_json"], raw);
    EXPECT_EQ(s().ok("cmd_scribo_restore_snapshot", {{"snapshotId", created["id"]}})["content_json"], raw);
  }
  // Text a user typed that merely begins like a reference is content.
  const std::string typed = R"({"content":[{"text":"valtrix-blob: voir l'annexe","type":"text"}],"type":"doc"})";
  // This one does parse, and its string starts with the prefix, but what follows is not 64
  // hexadecimal digits. Going by the prefix alone would take it for a reference.
  Json doc = s().create_document("Tapé", typed);
  Json created = snap(doc["id"]);
  EXPECT_EQ(s().ok("cmd_scribo_get_snapshot", {{"snapshotId", created["id"]}})["content_json"], typed);
  // A version normalises the content to sorted compact JSON.
  Json loose = s().create_document("Désordre", R"({ "type": "doc", "content": [] })");
  // The spaces go and content moves before type.
  EXPECT_EQ(snap(loose["id"])["content_json"], R"({"content":[],"type":"doc"})");
}

TEST_F(Snapshots, DeletedDocuments) {
  // The field v tells this content apart from the default one, so that the final restore can be
  // recognised.
  Json doc = s().create_document("Supprimé", R"({"type":"doc","v":1})");
  const std::string id = doc["id"];
  Json before = snap(id);
  ASSERT_TRUE(s().ok("cmd_scribo_delete_document", {{"id", id}}).is_null());
  // A version of a deleted document can be taken and listed...
  Json after = snap(id, {{"kind", "auto"}});
  EXPECT_EQ(after["document_id"], id);
  EXPECT_EQ(s().ok("cmd_scribo_list_snapshots", {{"documentId", id}}).size(), 2u);
  // ...but restoring onto it writes nothing and says so.
  Json stored = s().ok("cmd_scribo_get_document", {{"id", id}});
  // The NotFound names the document, not the version: the version exists, but its document is
  // deleted.
  EXPECT_EQ(s().err("cmd_scribo_restore_snapshot", {{"snapshotId", before["id"]}}), store_error("NotFound", id));
  // Compared with the copy read just before the attempt, so a partial write would show.
  EXPECT_EQ(s().ok("cmd_scribo_get_document", {{"id", id}}), stored);
  // Once restored, the version applies.
  ASSERT_TRUE(s().ok("cmd_scribo_restore_document", {{"id", id}}).is_object());
  EXPECT_EQ(s().ok("cmd_scribo_restore_snapshot", {{"snapshotId", before["id"]}})["content_json"],
            R"({"type":"doc","v":1})");
}

TEST(SnapshotSummaries, CountsPerDocument) {
  // Summaries cover the whole session, so versions left by other tests would break the empty list
  // and the single entry expected below.
  ScriboSession s;
  EXPECT_EQ(s.ok("cmd_scribo_snapshot_summaries"), Json::array());
  const std::string doc = s.create_document("Résumé")["id"];
  // A document without a version, which must have no entry in the summaries.
  const std::string other = s.create_document("Sans version")["id"];
  auto snap = [&](const Json& input) {
    Json in = input;
    in["document_id"] = doc;
    return s.ok("cmd_scribo_create_snapshot", {{"input", in}});
  };
  snap({{"kind", "auto"}});
  snap({{"kind", "auto"}});
  // No kind is given, so this is a manual version without a label.
  snap(Json::object());
  Json labelled = snap({{"kind", "manual"}, {"label", "Version livrée"}});
  Json variant = snap({{"kind", "variant"}, {"label", "Variante"}});

  Json summaries = s.ok("cmd_scribo_snapshot_summaries");
  ASSERT_EQ(summaries.size(), 1u);
  // The variant counts for last_at too, so the later of the last two versions is expected.
  std::int64_t last = std::max(labelled["snapshot_at"].get<std::int64_t>(), variant["snapshot_at"].get<std::int64_t>());
  // Five versions were taken: two automatic, two manual and one variant. `versions` is 4 because
  // the variant is counted apart, and `milestones` is 2 for the manual ones, labelled or not. The
  // last milestone's label comes from the manual version, although the variant was taken after it.
  EXPECT_EQ(summaries[0], (Json{{"document_id", doc},
                                {"versions", 4},
                                {"milestones", 2},
                                {"variants", 1},
                                {"last_milestone", "Version livrée"},
                                {"last_at", last}}));
  (void)other;
}

TEST(WritingProfiles, ActiveSetPerDocument) {
  ScriboSession s;
  const std::string doc = s.create_document("Profils")["id"];
  auto set = [&](const Json& profiles) {
    return s.call("cmd_scribo_set_active_profiles", {{"documentId", doc}, {"profiles", profiles}});
  };
  auto list = [&](const std::string& id) { return s.ok("cmd_scribo_list_active_profiles", {{"documentId", id}}); };

  EXPECT_EQ(list(doc), Json::array());
  EXPECT_EQ(set({"romancier"}).value, Json({"romancier"}));
  // A repeated profile is kept once, and the reply follows a fixed order rather than the order of
  // the request: romancier comes before academique here, and academique before influenceur below.
  EXPECT_EQ(set({"academique", "romancier", "academique"}).value, Json({"romancier", "academique"}));
  EXPECT_EQ(list(doc), Json({"romancier", "academique"}));
  // Each call replaces the whole set, so romancier is gone.
  EXPECT_EQ(set({"influenceur", "academique"}).value, Json({"academique", "influenceur"}));
  EXPECT_EQ(set(Json::array()).value, Json::array());
  // This set is the state that the refused calls below must leave untouched.
  ASSERT_TRUE(set({"romancier", "influenceur"}).ok);

  // A deleted document shows no profile and refuses changes; restoring brings them back.
  ASSERT_TRUE(s.ok("cmd_scribo_delete_document", {{"id", doc}}).is_null());
  EXPECT_EQ(list(doc), Json::array());
  auto refused = set({"academique"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, store_error("NotFound", "scribo_document " + doc + " inexistant ou suppr."));
  ASSERT_TRUE(s.ok("cmd_scribo_restore_document", {{"id", doc}}).is_object());
  // The earlier set, without the academique refused while the document was deleted.
  EXPECT_EQ(list(doc), Json({"romancier", "influenceur"}));

  EXPECT_EQ(list("inconnu"), Json::array());
  // Even an empty set is refused for an unknown document, though listing its profiles gives an
  // empty array.
  EXPECT_EQ(s.err("cmd_scribo_set_active_profiles", {{"documentId", "inconnu"}, {"profiles", Json::array()}}),
            store_error("NotFound", "scribo_document inconnu inexistant ou suppr."));

  // An unknown profile is an argument error: nothing is read or written.
  auto bad = s.err("cmd_scribo_set_active_profiles", {{"documentId", doc}, {"profiles", {"romancier", "poete"}}});
  // An argument that does not decode is answered with plain text, not with an object holding kind
  // and message. One unknown name refuses the whole list, valid names included.
  ASSERT_TRUE(bad.is_string());
  EXPECT_NE(bad.get<std::string>().find("unknown variant `poete`"), std::string::npos) << bad;
  EXPECT_TRUE(s.err("cmd_scribo_set_active_profiles", {{"documentId", doc}, {"profiles", "romancier"}}).is_string());
  // Neither the unknown name nor the string sent in place of an array changed the stored set.
  EXPECT_EQ(list(doc), Json({"romancier", "influenceur"}));
}

}  // namespace
}  // namespace vx::test
