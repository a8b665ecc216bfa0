/*
 * Checks which neighbours and backlinks a note has once links are written in note text. Most tests
 * build a small graph with make, whose second argument is text holding [[Title]] links, then
 * compare list_neighbors with an expected list in exact order. Creation order matters: a link
 * resolves on writing if its target exists, and otherwise once a note of that title is made. The
 * backlink test also inserts one nuvra_links row by SQL, to cover a link matched by title alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/errors.hpp"
#include "notes_fixture.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"

namespace vx::nuvra::test {
namespace {

using Graph = NotesTest;

// The compared part of a neighbour. Titles stand in for ids, so notes within one test need
// distinct titles.
struct Seen {
  std::string title;
  std::int64_t depth;
  NeighborDirection direction;
  bool operator==(const Seen&) const = default;
};
// gtest finds this through argument-dependent lookup when an expectation fails: {"B", 1, Out}
// prints as B@1out.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.title << "@" << s.depth << (s.direction == NeighborDirection::Outgoing ? "out" : "in");
}

constexpr auto Out = NeighborDirection::Outgoing;
constexpr auto In = NeighborDirection::Incoming;

class Walk : public NotesTest {
 protected:
  // Keeps the order list_neighbors returns. A failed call gives an empty list but is also recorded
  // as a failure, so a test expecting no neighbours cannot pass on an error.
  std::vector<Seen> walk(const Note& from, std::int64_t depth) {
    auto r = list_neighbors(conn(), from.id, depth);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    std::vector<Seen> out;
    if (r) {
      for (auto& n : *r) out.push_back({n.title, n.depth, n.direction});
    }
    return out;
  }
};

TEST_F(Walk, MutualLinksGiveOneOutgoingNeighbour) {
  auto a = make("A", "[[B]]");
  auto b = make("B", "[[A]]");
  // A was created before B existed: rewrite it so both links resolve.
  NotePatch p;
  p.content_md = "[[B]]";
  ASSERT_TRUE(update_note(conn(), a.id, p));
  // B is reachable by both links yet appears once, and the second hop back to A adds nothing.
  EXPECT_EQ(walk(a, 2), (std::vector<Seen>{{"B", 1, Out}}));
  (void)b;
}

TEST_F(Walk, DepthIsClampedAndTheChainStopsAtTwo) {
  // Built from the far end, so each link finds its target at creation: A -> B -> C -> D.
  auto d = make("D");
  auto c = make("C", "[[D]]");
  auto b = make("B", "[[C]]");
  auto a = make("A", "[[B]]");
  const std::vector<Seen> one{{"B", 1, Out}};
  const std::vector<Seen> two{{"B", 1, Out}, {"C", 2, Out}};
  for (std::int64_t depth : {0, -3, 1}) EXPECT_EQ(walk(a, depth), one) << depth;
  // Depths under 1 act as 1 and depths over 2 act as 2, so 5 still stops at C, one hop short of D.
  for (std::int64_t depth : {2, 5}) EXPECT_EQ(walk(a, depth), two) << depth;
  // From the middle of the chain both directions are walked: nearer notes first, and outgoing
  // before incoming at the same depth.
  EXPECT_EQ(walk(c, 2), (std::vector<Seen>{{"D", 1, Out}, {"B", 1, In}, {"A", 2, In}}));
  (void)d;
}

TEST_F(Walk, TrashAndUnresolvedLinksAreNotFollowed) {
  auto gone = make("Gone");
  auto start = make("Start", "[[Gone]] [[Nowhere]]");
  auto fan = make("Fan", "[[Start]]");
  // Deleting after the links were made covers both ends: Gone is a trashed target, Fan a trashed
  // source.
  ASSERT_TRUE(delete_note(conn(), gone.id));
  ASSERT_TRUE(delete_note(conn(), fan.id));
  EXPECT_TRUE(walk(start, 2).empty());
  // An unknown id has no neighbours and is no error, whereas an empty id is refused.
  EXPECT_TRUE(list_neighbors(conn(), "inconnue", 2)->empty());
  EXPECT_EQ(list_neighbors(conn(), "", 2).error(), StoreError::invalid_input("empty note_id"));
}

TEST_F(Walk, NoteLinkedBothWaysIsOutgoingAndStartNeverListed) {
  auto start = make("Start");
  auto c = make("C", "[[Start]] [[C]]");
  NotePatch p;
  // Start and C now link to each other and each to itself; neither the self links nor the way back
  // may list Start.
  p.content_md = "[[C]] [[Start]]";
  ASSERT_TRUE(update_note(conn(), start.id, p));
  EXPECT_EQ(walk(start, 2), (std::vector<Seen>{{"C", 1, Out}}));
  (void)c;
}

// A two-hop neighbour says which note it was reached through, and the direction is that of the
// link between those two: C links to B, not to A.
TEST_F(Walk, TwoHopNeighboursNameTheNoteTheyWereReachedThrough) {
  auto b = make("B");
  auto a = make("A", "[[B]]");
  auto c = make("C", "[[B]]");
  auto d = make("D", "[[A]]");
  auto n = list_neighbors(conn(), a.id, 2);
  ASSERT_TRUE(n) << n.error().message;
  struct Via {
    std::string title;
    std::int64_t depth;
    NeighborDirection direction;
    std::optional<std::string> via;
    bool operator==(const Via&) const = default;
  };
  std::vector<Via> got;
  for (const auto& x : *n) got.push_back({x.title, x.depth, x.direction, x.via_note_id});
  // Direct neighbours have no via note. C shares the target B with A, so it is reached through B
  // and is incoming, as the link runs from C to B.
  EXPECT_EQ(got, (std::vector<Via>{{"B", 1, Out, std::nullopt}, {"D", 1, In, std::nullopt}, {"C", 2, In, b.id}}));
  (void)c;
  (void)d;
}

// A note made after the notes that link to it (from a missing link) is their neighbour at once,
// without those notes being written again.
TEST_F(Walk, ANoteMadeAfterItsLinksIsLinkedAtOnce) {
  // Both links name the same missing note: ASCII case is ignored and the heading after # is not
  // part of the title. That makes two rows, the 2 counted below, but a single neighbour.
  auto a = make("Accueil", "Voir [[Note absente]] et [[note ABSENTE#Début]].");
  auto c = make("Chemin", "[[Accueil]]");
  auto made = make("Note absente");
  EXPECT_EQ(walk(made, 2), (std::vector<Seen>{{"Accueil", 1, In}, {"Chemin", 2, In}}));
  EXPECT_EQ(walk(a, 1), (std::vector<Seen>{{"Note absente", 1, Out}, {"Chemin", 1, In}}));
  auto edges = list_all_links(conn());
  ASSERT_TRUE(edges);
  EXPECT_NE(std::find(edges->begin(), edges->end(), LinkEdge{a.id, made.id}), edges->end());
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM nuvra_links WHERE tenant_id = :thex AND target_note_id = :id", {{":id", made.id}}),
      2);
  (void)c;
}

TEST_F(Graph, BacklinksResolvedAndByTitle) {
  auto target = make("Cible");
  auto src = make("Source", "[[Cible]] et [[Cible]] et [[Cible]]");
  auto later = make("Plus tard");
  // No target, another case and a very late created_at: the row can match only by title and must
  // sort first.
  exec(
      "INSERT INTO nuvra_links (id, tenant_id, source_note_id, target_note_id, target_title, context, created_at) "
      "VALUES ('l1', :thex, :sid, NULL, 'CIBLE', NULL, 9999999999999)",
      {{":thex", conn().tenant_hex()}, {":sid", later.id}});
  auto trashed = make("Corbeille", "[[Cible]]");
  ASSERT_TRUE(delete_note(conn(), trashed.id));

  auto back = list_backlinks(conn(), target.id);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->size(), 4u) << "three occurrences plus the unresolved one, none from the trash";
  EXPECT_EQ((*back)[0].link_id, "l1") << "newest first";
  EXPECT_EQ((*back)[0].source_title, "Plus tard");
  EXPECT_EQ((*back)[0].context, std::nullopt);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ((*back)[i].source_note_id, src.id);
    EXPECT_EQ((*back)[i].target_title, "Cible");
  }
  // Unlike list_neighbors, an unknown id is an error here.
  EXPECT_EQ(list_backlinks(conn(), "inconnue").error(), StoreError::not_found("inconnue"));
  EXPECT_EQ(list_backlinks(conn(), "").error(), StoreError::invalid_input("empty note_id"));

  ASSERT_TRUE(delete_note(conn(), target.id));
  EXPECT_EQ(list_backlinks(conn(), target.id)->size(), 4u) << "a note in the trash still lists its backlinks";
}

}  // namespace
}  // namespace vx::nuvra::test
