// Two tenants of one database index the same disk root with the same folders and files, and the
// other tenant also holds rows on this tenant's disk (a recent file, a coloured folder, both below
// this tenant's folders): the flat views under every category and sort, the search under each
// scope, the path lookups, the descendant counts, the colours and the column setting answer this
// tenant exactly what they answered before those rows existed. Run once from each side.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.hpp"
#include "db/uuid.hpp"
#include "filra/colors.hpp"
#include "filra/flat_view.hpp"
#include "filra/records.hpp"
#include "filra/scan.hpp"
#include "filra/search.hpp"
#include "filra/store/index.hpp"
#include "filra/store/settings.hpp"
#include "support/db_fixture.hpp"

namespace vx::filra {
namespace {

// Compile-time tests that let `enc` pick a branch by type: the primary template answers false, and
// the partial specialisation below it answers true for a vector of whatever element type.
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Turns a read's result into JSON by recursion on its type: a vector becomes an array of encoded
// elements, an empty optional becomes null and a filled one its encoded content, a string stands
// as it is, and any other type goes to `encode_record`. The branches are `if constexpr`, so
// `encode_record` need only accept the types that reach it.
template <class T>
Json enc(const T& v) {
  if constexpr (is_vector<T>::value) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(enc(x));
    return a;
  } else if constexpr (is_optional<T>::value) {
    return v ? enc(*v) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    return encode_record(v);
  }
}

// A search hit's rank is a score over the whole full-text index, whose statistics count every
// tenant's rows: it moves when the other tenant indexes files, though no row of theirs is shown.
void strip_rank(Json& j) {
  // Only an object's own "rank" key is dropped; members are not descended into. Arrays are walked,
  // which reaches each hit of a list.
  if (j.is_object()) j.erase("rank");
  if (j.is_array()) {
    for (auto& v : j) strip_rank(v);
  }
}

// Gives one comparable string for success and failure alike, so a read that starts to fail, or
// fails with another message, once the other tenant's rows exist shows up as a difference.
template <class R>
std::string render(const R& r) {
  if (!r) return "error: " + r.error().message;
  Json j = enc(*r);
  strip_rank(j);
  return write_json(j);
}

constexpr const char* kRoot = "/donnees";
// One day back, in milliseconds. It is computed once per process, so both tenants' files get
// identical times.
const std::int64_t kRecent = now_epoch_ms() - 86'400'000;  // within the flat view's 30 days

// Writes the row by plain SQL, with tenant and disk as separate arguments, so that a row can pair
// one tenant with the other's disk. A failed ASSERT leaves only this helper; the caller carries
// on.
void add_file(TenantScopedConn& c, const db::Blob& tenant, const db::Blob& disk, const std::string& path,
              std::int64_t mtime, std::int64_t size) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // The text after the last dot, or NULL without one: "rapport.pdf" gives "pdf", "README" gives
  // NULL.
  db::Value ext = dot == std::string::npos ? db::Value() : db::Value(name.substr(dot + 1));
  auto r = c.connection().execute(
      "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
      "VALUES (:id, :t, :d, :p, :n, :e, :s, :m, 'active', 0)",
      {{":id", db::Value(new_uuid_v7())},
       {":t", db::Value(tenant)},
       {":d", db::Value(disk)},
       {":p", path},
       {":n", name},
       {":e", ext},
       {":s", size},
       {":m", mtime}});
  ASSERT_TRUE(r) << path << ": " << r.error().message;
}

// Like `add_file`, takes the tenant apart from the disk. An absent colour is stored as NULL.
void add_folder(TenantScopedConn& c, const db::Blob& tenant, const db::Blob& disk, const std::string& path,
                std::optional<std::int64_t> color) {
  auto r = c.connection().execute(
      "INSERT INTO filra_folders (id, tenant_id, disk_id, canonical_path, color_id, created_at) "
      "VALUES (:id, :t, :d, :p, :c, 0)",
      {{":id", db::Value(new_uuid_v7())},
       {":t", db::Value(tenant)},
       {":d", db::Value(disk)},
       {":p", path},
       {":c", color ? db::Value(*color) : db::Value()}});
  ASSERT_TRUE(r) << path << ": " << r.error().message;
}

db::Blob tenant_blob_of(const TenantScopedConn& c) {
  const auto& id = c.tenant_id();
  return db::Blob(id.begin(), id.end());
}

// One tenant's index: the same paths on both sides, so that only the tenant tells them apart.
db::Blob populate(TenantScopedConn& c, std::int64_t color, const std::vector<std::string>& columns) {
  auto disk = upsert_disk(c, kRoot);
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(disk) << disk.error().message;
  const auto me = tenant_blob_of(c);
  add_folder(c, me, *disk, "/donnees/Projets", color);
  add_folder(c, me, *disk, "/donnees/Projets/Rapports", std::nullopt);
  // Times and sizes differ from file to file, so sorting by either has no ties. The last two files
  // carry times seconds after the epoch, far outside the recent window.
  add_file(c, me, *disk, "/donnees/Projets/rapport.pdf", kRecent, 300);
  add_file(c, me, *disk, "/donnees/Projets/photo.jpg", kRecent - 5, 200);
  add_file(c, me, *disk, "/donnees/Projets/Rapports/calcul.py", kRecent - 10, 100);
  add_file(c, me, *disk, "/donnees/README", 1000, 50);
  add_file(c, me, *disk, "/donnees/vieux rapport.txt", 2000, 400);
  EXPECT_TRUE(set_flat_view_columns(c, columns));
  return *disk;
}

using Read = std::function<std::string(TenantScopedConn&)>;
// `read` takes the connection as an argument and keeps no result, so the same case can be run
// before and after the other tenant's rows are added.
struct Case {
  std::string what;
  Read read;
};

// Builds 98 cases: 80 flat views (8 categories, 5 sorts, 2 directions), 9 searches and 9 lookups
// or settings. The first must stay the view of all categories, since the test's sanity check looks
// for "rapport.pdf" in its answer.
std::vector<Case> reads() {
  std::vector<Case> cases;
  for (auto category : {FileCategory::All, FileCategory::Documents, FileCategory::Images, FileCategory::Videos,
                        FileCategory::Audio, FileCategory::Code, FileCategory::Archives, FileCategory::Others}) {
    for (auto sort : {FlatViewSortBy::Name, FlatViewSortBy::Path, FlatViewSortBy::Modified, FlatViewSortBy::Size,
                      FlatViewSortBy::Type}) {
      for (auto dir : {SortDir::Asc, SortDir::Desc}) {
        // Captured by copy, because the closure runs after these loop variables are gone.
        cases.push_back({"flat view " + std::string(to_text(category)) + " " + std::string(to_text(sort)) + " " +
                             std::string(to_text(dir)),
                         [=](TenantScopedConn& c) { return render(flat_view(c, kRoot, category, sort, dir)); }});
      }
    }
  }
  const SearchScope everywhere{SearchScope::Kind::AllDisks, std::nullopt};
  const SearchScope disk{SearchScope::Kind::Disk, std::string(kRoot)};
  const SearchScope below{SearchScope::Kind::FolderRecursive, std::string("/donnees/Projets")};
  for (const auto& [name, scope] : {std::pair{"all disks", everywhere}, {"disk", disk}, {"folder", below}}) {
    // "rapport" occurs in both tenants' file names, "intrus" only in names the other tenant adds
    // later, and "donnees" in the root of every path.
    for (const char* q : {"rapport", "intrus", "donnees"}) {
      cases.push_back({std::string("search ") + q + " in " + name,
                       [scope, q](TenantScopedConn& c) { return render(search(c, q, scope, std::nullopt)); }});
    }
  }
  // The first path is indexed by both tenants; the second gets a row only from the other tenant,
  // so its answer must stay what it was when no such row existed.
  for (const char* path : {"/donnees/Projets/rapport.pdf", "/donnees/Projets/intrus.pdf"}) {
    cases.push_back(
        {std::string("file id of ") + path, [path](TenantScopedConn& c) { return render(resolve_file_id(c, path)); }});
  }
  for (const char* path : {"/donnees/Projets", "/donnees/Projets/Intrus"}) {
    cases.push_back({std::string("folder id of ") + path,
                     [path](TenantScopedConn& c) { return render(resolve_folder_id(c, path)); }});
  }
  cases.push_back(
      {"descendants", [](TenantScopedConn& c) { return render(count_descendants(c, "/donnees/Projets")); }});
  cases.push_back({"descendants of the root", [](TenantScopedConn& c) { return render(count_descendants(c, kRoot)); }});
  cases.push_back({"colour", [](TenantScopedConn& c) { return render(resolve_folder_color(c, "/donnees/Projets")); }});
  // The second path is a folder only the other tenant colours, below one this tenant colours; the
  // third lies below it and has no row at all.
  cases.push_back({"colours", [](TenantScopedConn& c) {
                     return render(resolve_folder_colors(
                         c, {"/donnees/Projets", "/donnees/Projets/Intrus", "/donnees/Projets/Intrus/x"}));
                   }});
  cases.push_back({"columns", [](TenantScopedConn& c) { return render(get_flat_view_columns(c)); }});
  return cases;
}

// Records every answer while this tenant is alone, adds the other tenant's rows, then asks again
// and compares by position.
TEST(FilraTenantIsolation, FlatViewsSearchesAndLookupsAnswerOnlyTheTenantsOwnRows) {
  const auto cases = reads();
  // Swapping the two connections shows that the result does not hang on which tenant is the
  // fixture's first. Each pass opens its own fixture, so no rows carry over.
  for (bool first_side : {true, false}) {
    SCOPED_TRACE(first_side ? "the fixture's tenant" : "the second tenant");
    test::DbFixture db;
    auto mine = first_side ? db.conn() : db.other_conn();
    auto theirs = first_side ? db.other_conn() : db.conn();
    const db::Blob my_disk = populate(mine, 2, {"name", "path", "size"});
    std::vector<std::string> alone;
    // The baseline has to be taken before `populate(theirs, ...)`, or rows that leak would be in
    // both answers and go unnoticed.
    for (const auto& c : cases) alone.push_back(c.read(mine));
    // Sanity: the views see this tenant's rows at all.
    EXPECT_NE(alone.front().find("rapport.pdf"), std::string::npos) << alone.front();

    // Same paths but another colour (5 against 2) and other columns, so a lookup that ignored the
    // tenant could return a visibly different value.
    populate(theirs, 5, {"path", "name", "modified", "type"});
    const auto them = tenant_blob_of(theirs);
    // Newer than all of this tenant's files and larger than its largest (999 against 400), so a
    // leaked row would come first when sorting by time or size, descending.
    add_file(theirs, them, my_disk, "/donnees/Projets/intrus.pdf", kRecent + 5, 999);
    add_file(theirs, them, my_disk, "/donnees/Projets/rapport intrus.txt", kRecent + 6, 998);
    add_folder(theirs, them, my_disk, "/donnees/Projets/Intrus", 3);
    add_folder(theirs, them, my_disk, "/donnees/Projets/Rapports intrus", 4);

    // EXPECT lets the loop go on, so one run names every read that changed.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].read(mine), alone[i]) << cases[i].what;
  }
}

}  // namespace
}  // namespace vx::filra
