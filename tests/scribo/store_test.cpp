// The document, version and profile stores on an in-process database: what the transport cannot
// show — device stamps, other tenants' rows, blob rows and the transactions around them.
#include <gtest/gtest.h>

#include <string>

#include "db/errors.hpp"
#include "scribo/store/blob_store.hpp"
#include "scribo/store/document_store.hpp"
#include "scribo/store/profile_store.hpp"
#include "scribo/store/snapshot_store.hpp"
#include "support/db_fixture.hpp"
#include "support/query_plan.hpp"
#include "support/sql.hpp"

namespace vx::scribo {
namespace {

// Runs the document, snapshot and profile stores against a fresh database per test and checks the
// rows they leave behind. The fixture holds one tenant's connection; tests write through the store
// functions, then read or alter the tables with raw SQL on that same connection to set up states
// the stores would not produce, such as another tenant's rows, cleared stamps or triggers that
// refuse a write. Snapshot tests follow images out of a document into blob rows and back. The last
// test needs no stored rows: it inspects the query plan of the search.
const std::string kOtherTenant(32, 'f');

// total_bytes counts the 23-byte prefix too, so data_uri(5000, 'X') appends 4977 fill characters.
// It must be at least 23: the subtraction is unsigned and would wrap below that.
std::string data_uri(std::size_t total_bytes, char fill) {
  std::string s = "data:image/jpeg;base64,";
  s.append(total_bytes - s.size(), fill);
  return s;
}

// Sources go in unescaped, so they must hold no quotes or backslashes. The exact spelling matters,
// with no spaces and keys in alphabetical order, because tests compare this string with the
// content rebuilt from a version.
std::string images_doc(const std::vector<std::string>& srcs) {
  std::string out = R"({"content":[)";
  for (std::size_t i = 0; i < srcs.size(); ++i) {
    if (i) out += ",";
    out += R"({"attrs":{"src":")" + srcs[i] + R"("},"type":"image"})";
  }
  return out + R"(],"type":"doc"})";
}

class Stores : public ::testing::Test {
 protected:
  test::DbFixture db;
  // Declared after db because its initialiser uses db; members are built in declaration order and
  // destroyed in reverse.
  TenantScopedConn conn = db.conn();

  // A failed creation is reported without stopping the test, which then goes on with a default
  // Document.
  Document create(const std::string& title, const std::string& content = "{}") {
    auto d = create_document(conn, DocumentInput{title, content, std::nullopt});
    EXPECT_TRUE(d) << (d ? "" : d.error().message);
    return d ? *d : Document{};
  }
  DocumentSnapshot snapshot(const std::string& doc_id, std::optional<std::string> kind = std::nullopt) {
    auto s = create_snapshot(conn, DocumentSnapshotInput{doc_id, std::nullopt, std::move(kind)});
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : DocumentSnapshot{};
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return vx::test::count(conn, sql, params);
  }
  // The result nests three levels: query outcome, row found, column value. A failed query, a
  // missing row and a NULL column all come back as nullopt.
  std::optional<std::string> device_of(const std::string& id) {
    auto v = conn.query_one("SELECT device_id FROM scribo_documents WHERE id = :id", {{":id", id}},
                            [](const db::Row& r) { return r.opt_text(0); });
    return v && *v ? **v : std::nullopt;
  }
  void exec(const std::string& sql, const db::Params& params = {}) { vx::test::exec(conn, sql, params); }
  // Counts by document id alone, across tenants, so rows planted for another tenant under the same
  // document are included.
  std::int64_t blob_rows(const std::string& doc_id) {
    return count("SELECT count(*) FROM scribo_snapshot_blobs WHERE document_id = :d", {{":d", doc_id}});
  }
};

TEST_F(Stores, EveryDocumentWriteStampsTheDeviceAndAnEmptyPatchWritesNothing) {
  const std::string dev = *conn.device_id_hex();
  ASSERT_EQ(dev.size(), 32u);
  Document d = create("Appareil");
  EXPECT_EQ(device_of(d.id), dev);

  // Clears the stamp by raw SQL before each step, so a stamp seen afterwards can only come from
  // the store call under test.
  auto stamp_reset = [&] { exec("UPDATE scribo_documents SET device_id = NULL WHERE id = :id", {{":id", d.id}}); };
  stamp_reset();
  auto same = update_document(conn, d.id, DocumentPatch{});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, d);
  // Still NULL: the empty patch returned the document without touching its row.
  EXPECT_EQ(device_of(d.id), std::nullopt);

  DocumentPatch title;
  title.title = "Autre";
  ASSERT_TRUE(update_document(conn, d.id, title));
  EXPECT_EQ(device_of(d.id), dev);
  stamp_reset();
  ASSERT_TRUE(delete_document(conn, d.id));
  EXPECT_EQ(device_of(d.id), dev);
  stamp_reset();
  ASSERT_TRUE(restore_document(conn, d.id));
  EXPECT_EQ(device_of(d.id), dev);
}

TEST_F(Stores, ChecksRunInOrderBeforeAnyWrite) {
  Document d = create("Ordre");
  const std::string huge(67'108'865, 'x');  // NOLINT(bugprone-string-constructor): one past the 64 MiB limit
  // Each patch breaks two rules at once; the message that comes back shows which check ran first.
  struct Case {
    DocumentPatch patch;
    std::string message;
  };
  std::vector<Case> cases;
  {
    DocumentPatch p;
    p.title = " ";
    p.color_id = Patch<std::int64_t>::set(0);
    cases.push_back({p, "title must not be empty"});
  }
  {
    DocumentPatch p;
    // One byte over 64 MiB is reported as 65 Mo, so a size just past the limit never reads as
    // equal to it.
    p.content_json = huge;
    p.color_id = Patch<std::int64_t>::set(0);
    cases.push_back(
        {p, "Document trop volumineux (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images."});
  }
  {
    DocumentPatch p;
    // 5 MiB is 5 * 1024 * 1024 = 5242880 bytes; this text is one byte longer.
    p.content_text = Patch<std::string>::set(std::string(5'242'881, 't'));
    p.color_hex = Patch<std::string>::set("bad");
    cases.push_back({p, "content_text too large (max 5242880 bytes)"});
  }
  {
    DocumentPatch p;
    p.color_id = Patch<std::int64_t>::set(12);
    p.color_hex = Patch<std::string>::set("bad");
    cases.push_back({p, "color_id must be in 1..=8 (got 12)"});
  }
  for (const auto& c : cases) {
    auto r = update_document(conn, d.id, c.patch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid_input(c.message));
  }
  // A check failure on an unknown id is still the check's, not NotFound.
  DocumentPatch bad_colour;
  bad_colour.color_id = Patch<std::int64_t>::set(0);
  EXPECT_EQ(update_document(conn, "inconnu", bad_colour).error().kind, StoreError::Kind::InvalidInput);
  // After all the refusals the stored document still equals the one created, so no patch was
  // applied in part.
  EXPECT_EQ(*get_document(conn, d.id), d);

  // Creation checks the title before the content size as well, and the count of 1 below shows that
  // no row was inserted.
  auto over = create_document(conn, DocumentInput{"\n", huge, std::nullopt});
  EXPECT_EQ(over.error(), StoreError::invalid_input("title must not be empty"));
  EXPECT_EQ(count("SELECT count(*) FROM scribo_documents"), 1);
}

TEST_F(Stores, AnotherTenantsDocumentBehavesAsUnknown) {
  Document mine = create("À moi", "{}");
  // Planted by raw SQL because conn writes for its own tenant. The title and text both match the
  // search made further down.
  exec(
      "INSERT INTO scribo_documents (id, tenant_id, title, content_json, content_text, created_at, updated_at) "
      "VALUES ('autre', :t, 'Rapport étranger', '{}', 'rapport', 1, 1)",
      {{":t", kOtherTenant}});
  // Reading an unknown id succeeds with an empty optional, whereas the writes below answer
  // NotFound.
  EXPECT_EQ(*get_document(conn, "autre"), std::nullopt);
  DocumentPatch p;
  p.title = "Pris";
  EXPECT_EQ(update_document(conn, "autre", p).error(), StoreError::not_found("autre"));
  // The empty patch writes nothing, yet it must still find the document within the tenant.
  EXPECT_EQ(update_document(conn, "autre", DocumentPatch{}).error(), StoreError::not_found("autre"));
  EXPECT_EQ(delete_document(conn, "autre").error(), StoreError::not_found("autre"));
  // Puts the row in the bin so that restore has something to act on; the refusal then comes from
  // the tenant and not from the row being live.
  exec("UPDATE scribo_documents SET deleted_at = 5 WHERE id = 'autre'");
  EXPECT_EQ(restore_document(conn, "autre").error(), StoreError::not_found("autre"));
  for (bool deleted : {false, true}) {
    auto list = list_documents(conn, deleted, DocumentListing::Full);
    ASSERT_TRUE(list);
    for (const auto& d : *list) EXPECT_NE(d.id, "autre");
  }
  // Live again, so the empty search result cannot be explained by the deletion.
  exec("UPDATE scribo_documents SET deleted_at = NULL WHERE id = 'autre'");
  EXPECT_TRUE(search_documents(conn, "rapport")->empty());
  EXPECT_EQ(create_snapshot(conn, DocumentSnapshotInput{"autre", std::nullopt, std::nullopt}).error(),
            StoreError::not_found("autre"));
  // Listing the profiles of an unknown document gives an empty list, while setting them is
  // refused.
  EXPECT_TRUE(list_active_profiles(conn, "autre")->empty());
  EXPECT_EQ(set_active_profiles(conn, "autre", {DocumentProfile::Romancier}).error(),
            StoreError::not_found("scribo_document autre inexistant ou suppr."));
  (void)mine;
}

TEST_F(Stores, OneBlobRowPerDistinctContentPerDocument) {
  const std::string x = data_uri(1 << 20, 'X');
  const std::string y = data_uri(8000, 'Y');
  // Three images but two distinct contents, hence two blob rows for this document.
  Document a = create("A", images_doc({x, y, x}));
  Document b = create("B", images_doc({x}));

  DocumentSnapshot first = snapshot(a.id);
  EXPECT_EQ(blob_rows(a.id), 2);
  // The count helper returns the first integer of the row, used here to read created_at.
  std::int64_t first_time = count("SELECT created_at FROM scribo_snapshot_blobs WHERE document_id = :d AND hash = :h",
                                  {{":d", a.id}, {":h", db::blob_hash(x)}});
  // A later version citing the same contents writes no new row.
  DocumentSnapshot second = snapshot(a.id, "auto");
  EXPECT_EQ(blob_rows(a.id), 2);
  EXPECT_EQ(count("SELECT created_at FROM scribo_snapshot_blobs WHERE document_id = :d AND hash = :h",
                  {{":d", a.id}, {":h", db::blob_hash(x)}}),
            first_time);
  // The same image in another document is stored again, for that document.
  snapshot(b.id);
  EXPECT_EQ(blob_rows(b.id), 1);
  // Two rows for the first document and one for the second: contents are shared between versions,
  // not between documents.
  EXPECT_EQ(count("SELECT count(*) FROM scribo_snapshot_blobs"), 3);

  auto got = get_snapshot(conn, second.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content_json, a.content_json);
  // The version returned by create_snapshot carries short references in place of the images. The
  // document itself holds two 1 MiB images and one of 8000 bytes, over 2 MB, yet this stays under
  // 400 bytes.
  EXPECT_LT(first.content_json.size(), 400u);
}

TEST_F(Stores, DeletingAVersionCollectsOnlyOrphanBlobs) {
  const std::string x = data_uri(5000, 'X');
  const std::string y = data_uri(5000, 'Y');
  Document d = create("Collecte", images_doc({x, y}));
  DocumentSnapshot with_both = snapshot(d.id);
  DocumentPatch p;
  p.content_json = images_doc({y});
  ASSERT_TRUE(update_document(conn, d.id, p));
  DocumentSnapshot with_y = snapshot(d.id);
  // The second version cites only y, which already had its row, so the total is still two.
  ASSERT_EQ(blob_rows(d.id), 2);

  // An orphan left elsewhere in the tenant goes with the next collection too; another tenant's stays.
  Document other = create("Ailleurs");
  exec(
      "INSERT INTO scribo_snapshot_blobs (tenant_id, document_id, hash, data, created_at) VALUES (:t, :d, :h, 'data:orphan', 1)",
      {{":t", db.tenant_hex()}, {":d", other.id}, {":h", std::string(64, 'a')}});
  // Same document id as the orphan above, so tenant_id is what must protect this row from the
  // collection.
  exec(
      "INSERT INTO scribo_snapshot_blobs (tenant_id, document_id, hash, data, created_at) VALUES (:t, :d, :h, 'data:foreign', 1)",
      {{":t", kOtherTenant}, {":d", other.id}, {":h", std::string(64, 'b')}});

  ASSERT_TRUE(delete_snapshot(conn, with_both.id));
  EXPECT_EQ(count("SELECT count(*) FROM scribo_snapshot_blobs WHERE hash = :h", {{":h", db::blob_hash(x)}}), 0);
  EXPECT_EQ(count("SELECT count(*) FROM scribo_snapshot_blobs WHERE hash = :h", {{":h", db::blob_hash(y)}}), 1);
  EXPECT_EQ(blob_rows(other.id), 1);  // only the foreign row is left
  EXPECT_EQ(get_snapshot(conn, with_y.id)->content_json, images_doc({y}));

  // Deleting nothing collects nothing.
  exec(
      "INSERT INTO scribo_snapshot_blobs (tenant_id, document_id, hash, data, created_at) VALUES (:t, :d, :h, 'data:orphan', 1)",
      {{":t", db.tenant_hex()}, {":d", other.id}, {":h", std::string(64, 'c')}});
  EXPECT_EQ(delete_snapshot(conn, "inconnu").error(), StoreError::not_found("inconnu"));
  // The foreign row and the new orphan: a delete that finds no version must not run the
  // collection.
  EXPECT_EQ(blob_rows(other.id), 2);

  // The live document still shows y, but blobs are kept for versions only, so removing the last
  // version that cites y removes its row.
  ASSERT_TRUE(delete_snapshot(conn, with_y.id));
  EXPECT_EQ(blob_rows(d.id), 0);
}

TEST_F(Stores, OnlyTheDocumentsOwnBlobsAreUsed) {
  const std::string x = data_uri(6000, 'X');
  Document a = create("A", images_doc({x}));
  Document b = create("B", images_doc({x}));
  DocumentSnapshot s = snapshot(a.id);
  snapshot(b.id);
  // A decoy: right document and hash, wrong tenant. The second document's version already supplies
  // the other decoy, with the right tenant and hash but the wrong document.
  exec(
      "INSERT INTO scribo_snapshot_blobs (tenant_id, document_id, hash, data, created_at) VALUES (:t, :d, :h, :data, 1)",
      {{":t", kOtherTenant}, {":d", a.id}, {":h", db::blob_hash(x)}, {":data", x}});
  // The tenant condition spares the decoy and removes just the row the version needs.
  exec("DELETE FROM scribo_snapshot_blobs WHERE tenant_id = :t AND document_id = :d",
       {{":t", db.tenant_hex()}, {":d", a.id}});
  const auto missing = StoreError::internal("contenu de version introuvable : " + db::blob_hash(x));
  EXPECT_EQ(get_snapshot(conn, s.id).error(), missing);
  EXPECT_EQ(restore_snapshot(conn, s.id).error(), missing);
  // The failed restore left the live document unchanged.
  EXPECT_EQ(get_document(conn, a.id)->value().content_json, a.content_json);
}

TEST_F(Stores, AVersionAndItsBlobsAreWrittenTogether) {
  const std::string x = data_uri(6000, 'X');
  Document d = create("Atomique", images_doc({x}));
  // RAISE(ABORT) undoes the refused statement but leaves an open transaction open, so blobs
  // inserted before it disappear only if the store rolls back.
  exec(
      "CREATE TEMP TRIGGER refuse_snapshot BEFORE INSERT ON scribo_document_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto failed = create_snapshot(conn, DocumentSnapshotInput{d.id, std::nullopt, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::DatabaseError);
  EXPECT_NE(failed.error().message.find("refused by test"), std::string::npos);
  EXPECT_EQ(blob_rows(d.id), 0);
  exec("DROP TRIGGER refuse_snapshot");

  DocumentSnapshot s = snapshot(d.id);
  // The trigger fires per deleted row, so it needs an orphan: this is the sole version citing x,
  // and deleting it makes the blob collectable.
  exec(
      "CREATE TEMP TRIGGER refuse_collect BEFORE DELETE ON scribo_snapshot_blobs "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto not_deleted = delete_snapshot(conn, s.id);
  ASSERT_FALSE(not_deleted);
  EXPECT_EQ(not_deleted.error().kind, StoreError::Kind::DatabaseError);
  // The failed collection took the delete back with it: the version is still whole.
  EXPECT_EQ(get_snapshot(conn, s.id)->content_json, d.content_json);
  exec("DROP TRIGGER refuse_collect");
  // Neither failure may leave a transaction open on the connection, or later writes would join it.
  EXPECT_FALSE(conn.connection().in_transaction());
}

TEST_F(Stores, ProfilesKeepTheirFirstActivationTime) {
  Document d = create("Profils");
  auto times = [&] {
    return *conn.query_all(
        "SELECT profile_id, activated_at FROM scribo_document_profiles WHERE document_id = :d "
        "ORDER BY profile_id",
        {{":d", d.id}}, [](const db::Row& r) { return std::pair{r.text(0), r.int64(1)}; });
  };
  ASSERT_TRUE(set_active_profiles(conn, d.id, {DocumentProfile::Romancier}));
  // Backdated so that a kept time cannot be confused with a fresh one.
  exec("UPDATE scribo_document_profiles SET activated_at = 5 WHERE document_id = :d", {{":d", d.id}});
  auto after = set_active_profiles(
      conn, d.id, {DocumentProfile::Influenceur, DocumentProfile::Romancier, DocumentProfile::Academique});
  ASSERT_TRUE(after);
  // First in the answer although second in the request and last by name; its time, 5, is the
  // earliest.
  EXPECT_EQ(after->front(), DocumentProfile::Romancier);
  auto t = times();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].first, "academique");
  EXPECT_EQ(t[2], (std::pair<std::string, std::int64_t>{"romancier", 5}));
  EXPECT_EQ(t[0].second, t[1].second);  // switched on by one call: one time
  EXPECT_GT(t[0].second, 5);
  // The set already active changes nothing.
  ASSERT_TRUE(set_active_profiles(
      conn, d.id, {DocumentProfile::Academique, DocumentProfile::Influenceur, DocumentProfile::Romancier}));
  EXPECT_EQ(times(), t);
}

// The search reads the tenant's documents once, in one loop: nothing is joined to it that would
// read them again per document.
TEST(DocumentSearchPlan, OneLoopOverTheDocuments) {
  test::DbFixture db;
  auto conn = db.conn();
  // Must exist before the search runs in order to record its statement.
  test::StatementLog log(conn.connection());
  ASSERT_TRUE(search_documents(conn, "rapport"));
  const auto statements = log.containing("LIKE");
  ASSERT_EQ(statements.size(), 1u);
  const auto plan = test::query_plan(conn.connection(), statements[0]);
  int loops = 0;
  // SQLite's plan has one SCAN or SEARCH row per table loop; other rows, such as those for
  // sorting, add 0.
  for (const auto& row : plan) loops += row.detail.starts_with("SCAN ") || row.detail.starts_with("SEARCH ");
  EXPECT_EQ(loops, 1) << test::plan_text(plan);
}

}  // namespace
}  // namespace vx::scribo
