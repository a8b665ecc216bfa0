// The saved PDF signatures through the in-process commands: the checks and their texts, the
// limit of ten, re-saving a stored image, replay of a request id, concurrent saves, and the
// strict reading of the stored list.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filra/filra_fixture.hpp"

namespace vx::filra::test {
namespace {

// Adds the payload as it stands, without encoding it, so that tests can pass text that is not
// valid base64.
std::string png(const std::string& payload) { return "data:image/png;base64," + payload; }

// The ratio is a Json value rather than a double, so a test can send an integer such as 0 or 2 as
// well as a fraction.
Json input(const std::string& name, const std::string& data_url, const Json& ratio = 1.5) {
  return Json{{"name", name}, {"dataUrl", data_url}, {"ratio", ratio}};
}

class SignaturesTest : public FilraTest {
 protected:
  // Unless a test gives a request id, null is sent, and repeated calls are then separate saves
  // rather than replays.
  Json save(const Json& in, const Json& request_id = nullptr) {
    return ok("cmd_pdf_signature_save", {{"input", in}, {"requestId", request_id}});
  }
  // Reads the raw column text past the commands, so tests can check key order, spacing and whether
  // a refused call changed anything.
  std::optional<std::string> stored() {
    return text("SELECT value_json FROM filra_settings WHERE tenant_id = ?1 AND key = 'pdf_saved_signatures'");
  }
};

TEST_F(SignaturesTest, ChecksComeInOrderWithTheirTexts) {
  // The prefix added by png is 22 bytes long, so this whole data URL is exactly 2,097,152 bytes,
  // the largest size accepted. The next one is a single byte longer and must be refused: the limit
  // applies to the full URL, not to the decoded image.
  const std::string big_ok = png(std::string(2'097'152 - 22, 'A'));
  const std::string big = png(std::string(2'097'153 - 22, 'A'));
  struct Case {
    Json in;
    const char* message;  // nullptr: accepted
  };
  // Names are limited to 60 characters, not bytes: "é" followed by 59 letters takes 61 bytes and
  // passes. The payload is checked for its alphabet, not decoded, so "====" is accepted. The ratio
  // must be above 0.01, as 0.01 itself fails and 0.0100001 passes. Accepted rows need different
  // images, because saving a stored image again renames it and would lower the final count.
  const std::vector<Case> cases = {
      {input("  Ma signature  ", png("QUJD")), nullptr},
      {input(std::string(60, 'e'), png("QUJE")), nullptr},
      {input("é" + std::string(59, 'e'), png("QUJF")), nullptr},
      {input(std::string(61, 'e'), png("QUJG")), "nom de signature invalide"},
      {input("   ", png("QUJH")), "nom de signature invalide"},
      {input("a\tb", png("QUJI")), "nom de signature invalide"},
      {input("a\nb", png("QUJJ")), "nom de signature invalide"},
      {input("a\u0085b", png("QUJK")), "nom de signature invalide"},
      {input("", "data:image/gif;base64,R0lG"), "nom de signature invalide"},  // the name comes first
      {input("Sig", big_ok), nullptr},
      {input("Sig", big), "image de signature trop lourde"},
      {input("Sig", "data:image/gif;base64,R0lG"), "image de signature : PNG ou JPEG attendu"},
      {input("Sig", "DATA:IMAGE/PNG;BASE64,QUJD"), "image de signature : PNG ou JPEG attendu"},
      {input("Sig", "data:image/jpeg;base64,/9j/"), nullptr},
      {input("Sig", png("")), "image de signature illisible"},
      {input("Sig", png("QU JD")), "image de signature illisible"},
      {input("Sig", png("QU\nJD")), "image de signature illisible"},
      {input("Sig", png("QU-J_D")), "image de signature illisible"},
      {input("Sig", png("====")), nullptr},
      {input("Sig", png("QUJL"), 0.01), "proportions de signature invalides"},
      {input("Sig", png("QUJM"), 0), "proportions de signature invalides"},
      {input("Sig", png("QUJN"), -1), "proportions de signature invalides"},
      {input("Sig", png("QUJO"), 100.0001), "proportions de signature invalides"},
      {input("Sig", png("QUJP"), 0.0100001), nullptr},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, since accepted rows change the stored list.
    const auto before = stored();
    auto r = call("cmd_pdf_signature_save", {{"input", c.in}});
    if (c.message) {
      EXPECT_EQ(r.value, filra_error("InvalidInput", c.message)) << c.in["name"] << " " << c.in["ratio"];
      EXPECT_EQ(stored(), before);  // nothing written on refusal
    } else {
      EXPECT_TRUE(r.ok) << c.in["name"] << ": " << r.raw.substr(0, 200);
    }
  }
  auto list = ok("cmd_pdf_signatures_list");
  // Seven rows have a null message. New signatures go to the front, so the last entry is the first
  // one saved, with the blanks around its name trimmed.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list.back()["name"], "Ma signature");
  EXPECT_EQ(list.back()["id"].get<std::string>().size(), 32u);
}

TEST_F(SignaturesTest, TenImagesAtMostAndAStoredImageIsRenamedAndMovedFirst) {
  EXPECT_EQ(ok("cmd_pdf_signatures_list"), Json::array());
  std::vector<Json> saved;
  for (int i = 0; i < 10; ++i)
    saved.push_back(save(input("S" + std::to_string(i), png("AAAA" + std::to_string(i)), 2)));
  // A new image is refused once ten are stored, whereas the save below succeeds on the same full
  // list because its image is already there.
  EXPECT_EQ(err("cmd_pdf_signature_save", {{"input", input("Onze", png("BBBB"))}}),
            filra_error("InvalidInput", "10 signatures au plus : supprimez-en une"));
  auto again = save(input("  Renommée ", png("AAAA3"), 7.5));
  EXPECT_EQ(again["id"], saved[3]["id"]);
  // The ratio of the first save wins over the 7.5 sent now; only the name and the position change.
  // The integer 2 sent at first comes back as 2.0, which is also how the stored text writes it.
  EXPECT_EQ(again["ratio"], 2.0);
  EXPECT_EQ(again["createdAt"], saved[3]["createdAt"]);
  EXPECT_EQ(again["name"], "Renommée");
  auto list = ok("cmd_pdf_signatures_list");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], again);
  // S9 was at the front as the latest save and moves down one place when the renamed S3 goes ahead
  // of it.
  EXPECT_EQ(list[1]["name"], "S9");
  // Keys in order, compact.
  EXPECT_TRUE(stored()->starts_with(R"([{"id":")"));
  EXPECT_NE(stored()->find(R"(","name":"Renommée","dataUrl":"data:image/png;base64,AAAA3","ratio":2.0,"createdAt":)"),
            std::string::npos);

  // Deleting an unknown id writes nothing; deleting them all leaves "[]".
  exec("UPDATE filra_settings SET updated_at = 7 WHERE tenant_id = ?1 AND key = 'pdf_saved_signatures'");
  EXPECT_EQ(ok("cmd_pdf_signature_delete", {{"id", "inconnu"}}), nullptr);
  // The marker 7 was set by hand just before, so any write that refreshes the time would show,
  // even one that stores the same list.
  EXPECT_EQ(count("SELECT updated_at FROM filra_settings WHERE tenant_id = ?1 AND key = 'pdf_saved_signatures'"), 7);
  // Shares the first 31 of 32 characters with a real id, and is still answered with null like any
  // unknown one.
  EXPECT_EQ(ok("cmd_pdf_signature_delete", {{"id", saved[0]["id"].get<std::string>().substr(0, 31) + "X"}}), nullptr);
  for (const auto& s : ok("cmd_pdf_signatures_list")) ok("cmd_pdf_signature_delete", {{"id", s["id"]}});
  // The row stays with an empty list in it rather than being removed.
  EXPECT_EQ(stored(), "[]");
}

TEST_F(SignaturesTest, ARepeatedRequestIdReplaysTheFirstRecord) {
  auto first = save(input("Une", png("CCCC")), "sig-req-1");
  auto second = save(input("Autre", png("DDDD")), "sig-req-1");
  // The second call sends another name and image, but the request id alone decides: it gets the
  // first record back and its own image is not stored.
  EXPECT_EQ(second, first);
  EXPECT_EQ(ok("cmd_pdf_signatures_list").size(), 1u);
  auto other = save(input("Autre", png("DDDD")), "bad id!");  // ignored, the save runs
  EXPECT_NE(other["id"], first["id"]);
}

TEST_F(SignaturesTest, ConcurrentSavesNeverLoseOneNorPassTen) {
  // Twenty different images compete for ten places. They must differ, or some saves would become
  // renames and the counts below would not hold.
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 20; ++i) {
    // The async policy gives each call its own thread. A deferred call would run only at get, one
    // after another, and test nothing concurrent.
    replies.push_back(std::async(std::launch::async, [this, i] {
      return call("cmd_pdf_signature_save",
                  {{"input", input("C" + std::to_string(i), png("EEEE" + std::to_string(i)))}});
    }));
  }
  std::set<std::string> answered;
  int refused = 0;
  for (auto& f : replies) {
    auto r = f.get();
    if (r.ok) {
      answered.insert(r.value["id"]);
    } else {
      EXPECT_EQ(r.value, filra_error("InvalidInput", "10 signatures au plus : supprimez-en une")) << r.raw;
      ++refused;
    }
  }
  EXPECT_EQ(answered.size(), 10u);
  EXPECT_EQ(refused, 10);
  std::set<std::string> kept;
  for (const auto& s : ok("cmd_pdf_signatures_list")) kept.insert(s["id"]);
  // Equal sets show that no save was answered with success and then overwritten by another writer
  // working from an older list.
  EXPECT_EQ(kept, answered);
}

TEST_F(SignaturesTest, TheStoredListIsReadStrictlyAndNeverOverwritten) {
  // Puts any text in the column without the checks of the save command, replacing the value if the
  // row is already there.
  auto write = [&](const std::string& v) {
    exec(
        "INSERT INTO filra_settings (tenant_id, key, value_json, updated_at) VALUES (?1, 'pdf_saved_signatures', ?2, 0) "
        "ON CONFLICT(tenant_id, key) DO UPDATE SET value_json = excluded.value_json",
        {{"?2", v}});
  };
  // A record may also be stored as an array, its values in the same order as the keys of the
  // object form: id, name, dataUrl, ratio, createdAt.
  write(R"([["0190aaaa","Tableau","data:image/png;base64,QQ==",1,5]])");
  auto list = ok("cmd_pdf_signatures_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Tableau");
  // The five texts are an object in place of the list, a record without createdAt, a fractional
  // createdAt, a key given twice, and extra text after a valid list.
  for (const std::string bad : {R"({"a":1})", R"([{"id":"x","name":"n","dataUrl":"d","ratio":1}])",
                                R"([{"id":"x","name":"n","dataUrl":"d","ratio":1,"createdAt":1.5}])",
                                R"([{"id":"x","id":"y","name":"n","dataUrl":"d","ratio":1,"createdAt":1}])", "[] x"}) {
    write(bad);
    // Saving and deleting must fail as well as listing, since both would otherwise write a new
    // list over text they could not read. The id "x" occurs in three of the bad texts, and even
    // there nothing may be deleted.
    for (const auto& [cmd, args] :
         std::vector<std::pair<std::string, Json>>{{"cmd_pdf_signatures_list", Json::object()},
                                                   {"cmd_pdf_signature_save", {{"input", input("N", png("FFFF"))}}},
                                                   {"cmd_pdf_signature_delete", {{"id", "x"}}}}) {
      auto e = err(cmd, args);
      EXPECT_EQ(e["kind"], "DatabaseError") << cmd << " " << bad;
      EXPECT_TRUE(e["message"].get<std::string>().starts_with("settings json: ")) << e;
    }
    // Checked after all three commands, so a write by any of them would show.
    EXPECT_EQ(stored(), bad);
  }
}

}  // namespace
}  // namespace vx::filra::test
