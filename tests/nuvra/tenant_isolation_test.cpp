// Two tenants in one database, each with the same notes, tags, links and bridges: every list,
// search, graph and count answers its own tenant's rows only, and a wikilink never resolves to the
// other tenant's note of the same title.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "nuvra/store/bridges.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/search.hpp"
#include "nuvra/store/tags.hpp"
#include "support/db_fixture.hpp"

namespace vx::nuvra {
namespace {

template <class R>
auto value_of(R&& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return std::move(*r);
}

struct Notes {
  std::set<std::string> live, deleted;
  std::string target, source;
};

// The same content for either tenant: a linked pair, a tagged note, a deleted note, a bridge.
Notes populate(TenantScopedConn& conn) {
  Notes n;
  auto target = value_of(create_note(conn, NoteInput{"Cible commune", "texte partagé", "texte partagé"}));
  auto source = value_of(create_note(conn, NoteInput{"Source", "voir [[Cible commune]]", "voir"}));
  auto gone = value_of(create_note(conn, NoteInput{"Partie", "texte partagé", "texte partagé"}));
  value_of(add_tag(conn, source.id, "projet"));
  value_of(create_bridge(conn, BridgeInput{source.id, "scribo_document", "doc-1", std::nullopt}));
  EXPECT_TRUE(delete_note(conn, gone.id));
  n.live = {target.id, source.id};
  n.deleted = {gone.id};
  n.target = target.id;
  n.source = source.id;
  return n;
}

template <class V, class F>
std::set<std::string> ids(const V& rows, F id) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(id(r));
  return out;
}

TEST(NotesTenantIsolation, EveryListSearchAndGraphStaysWithItsTenant) {
  test::DbFixture db;
  auto mine = db.conn();
  auto theirs = db.other_conn();
  Notes a = populate(mine);
  Notes b = populate(theirs);

  for (auto* side : {&a, &b}) {
    auto& conn = side == &a ? mine : theirs;
    auto by_id = [](const auto& r) { return r.id; };
    EXPECT_EQ(ids(value_of(list_notes(conn, false)), by_id), side->live);
    EXPECT_EQ(ids(value_of(list_notes(conn, true)), by_id), side->deleted);
    EXPECT_EQ(ids(value_of(search_notes(conn, "partagé", 20)), by_id), std::set<std::string>{side->target});
    EXPECT_EQ(value_of(list_all_tags(conn)), std::vector<std::string>{"projet"});
    EXPECT_EQ(value_of(list_all_note_tags(conn)).size(), 1u);

    auto edges = value_of(list_all_links(conn));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0], (LinkEdge{side->source, side->target}));
    auto back = value_of(list_backlinks(conn, side->target));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].source_note_id, side->source);
    EXPECT_EQ(value_of(resolve_title_to_id(conn, "Cible commune")), std::optional<std::string>(side->target));
    auto neighbours = value_of(list_neighbors(conn, side->source, 2));
    EXPECT_EQ(ids(neighbours, [](const auto& r) { return r.note_id; }), std::set<std::string>{side->target});

    EXPECT_EQ(value_of(list_bridges_for_artefact(conn, "scribo_document", "doc-1")).size(), 1u);
    auto linking = value_of(list_notes_linking_artefact(conn, "scribo_document", "doc-1"));
    EXPECT_EQ(ids(linking, [](const auto& r) { return r.note_id; }), std::set<std::string>{side->source});
  }
}

}  // namespace
}  // namespace vx::nuvra
