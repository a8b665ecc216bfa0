// The rule engine of the coherence check, on plain lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "scribo/bible/coherence.hpp"

namespace vx::scribo {
namespace {

using OptStr = std::optional<std::string>;

// The label is derived from the id, so "t3" carries "label t3"; EveryCase rebuilds that text from
// a fact's narrative_time_id to check the labels in a finding.
NarrativeTime moment(std::string id, std::int64_t story_order) {
  NarrativeTime t;
  t.id = id;
  t.document_id = "doc";
  t.label = "label " + id;
  t.story_order = story_order;
  return t;
}

// Short form of an EntityFact for the case table. The member order is part of its use, because the
// helpers below and some table rows fill it by position. Members left off the end keep their
// defaults, so a row that stops after "t2" has transition false.
struct F {
  std::string id;
  std::string entity = "e1";
  FactKind kind = FactKind::Attribute;
  OptStr key;
  OptStr value;
  OptStr ref;
  OptStr time;
  bool transition = false;
};

// Expands the short form into a full record. The mention id is "m-" plus the fact id, which lets
// EveryCase work out the expected mention from the id. Every fact gets the same created_at, so
// facts with equal story order are told apart by their place in the list.
EntityFact fact(const F& f) {
  EntityFact e;
  e.id = f.id;
  e.entity_id = f.entity;
  e.fact_kind = f.kind;
  e.attribute_key = f.key;
  e.value_text = f.value;
  e.value_ref_id = f.ref;
  e.narrative_time_id = f.time;
  e.is_transition = f.transition;
  e.source_mention_id = "m-" + f.id;
  e.origin = FactOrigin::Manual;
  e.created_at = 1000;
  e.updated_at = 1000;
  return e;
}

// Shorthands for the common kinds.
F attr(std::string id, OptStr value, std::string time, bool transition = false, OptStr key = "eyes") {
  // The value goes into value_text and the reference stays unset. The default key puts the facts
  // of a case into one attribute group unless a row passes another key.
  return {id, "e1", FactKind::Attribute, key, value, std::nullopt, time, transition};
}
// The place is stored as the reference (value_ref_id), not as text; std::nullopt gives a presence
// that names no place.
F presence(std::string id, OptStr place, std::string time, bool transition = false, std::string entity = "e1") {
  return {id, entity, FactKind::Presence, std::nullopt, std::nullopt, place, time, transition};
}
// The owner takes the reference slot, as the place does for a presence. The entity is fixed, so
// all possession facts of a case made here concern the same thing.
F possession(std::string id, OptStr owner, std::string time, bool transition = false) {
  return {id, "e1", FactKind::Possession, std::nullopt, std::nullopt, owner, time, transition};
}
// Entity and text are both fixed, so the order facts of one case all speak of the same event and
// differ in time and transition.
F order(std::string id, std::string time, bool transition = false) {
  return {id, "e1", FactKind::Order, std::nullopt, "the fire", std::nullopt, time, transition};
}

// The sides are not interchangeable. Side a is the fact that comes first in story order, or first
// in the list on a tie; for an order finding, b is the canonical transition.
struct Expected {
  ContradictionKind kind;
  std::string a;
  std::string b;
};

// Fact ids must be unique within a case, since EveryCase finds the source fact by id. The findings
// are compared index by index, so their order is part of the expectation.
struct Case {
  std::string name;
  std::vector<NarrativeTime> times;
  std::vector<F> facts;  // in the store's order: story order, then creation
  std::vector<Expected> findings;
};

// Time line t1..t9 with story order equal to the digit.
std::vector<NarrativeTime> nine() {
  // No moment here is called "gone", which is how a case places a fact off the time line.
  std::vector<NarrativeTime> out;
  for (int i = 1; i <= 9; ++i) out.push_back(moment("t" + std::to_string(i), i));
  return out;
}

// One-letter names keep the table rows short. Order is R because O already stands for possession.
const ContradictionKind A = ContradictionKind::Attribute;
const ContradictionKind P = ContradictionKind::Presence;
const ContradictionKind O = ContradictionKind::Possession;
const ContradictionKind R = ContradictionKind::Order;

// Attribute and possession facts are expected to be compared along a run: each fact with a value
// or owner meets the previous one that had it. With x, y, x at t1, t2, t3 that gives f1/f2 and
// f2/f3, but not f1/f3. A transition ends the run and is not itself the next reference: after x at
// t1 and a transition at t2, y at t3 starts afresh, so z at t4 conflicts with f3. A fact without a
// value or owner is passed over, unless it is a transition.
std::vector<Case> cases() {
  // Presence is compared pairwise within one moment and ignores transitions. With places P, P, Q,
  // P, Q the three P facts each meet the two Q facts, giving six pairs, sorted by first and then
  // second fact. Order facts are measured against the earliest transition: with transitions at t8,
  // t4 and t4, the first one at t4 is canonical, so the fact at t1 is an anachronism, while the
  // transition at t8 is not. A fact at the canonical moment itself is accepted.
  return {
      {"no narrative times", {}, {attr("f1", "x", "t1"), attr("f2", "y", "t3")}, {}},
      {"no facts", nine(), {}, {}},
      {"attribute change", nine(), {attr("f1", "x", "t1"), attr("f2", "y", "t3")}, {{A, "f1", "f2"}}},
      {"attribute equal values", nine(), {attr("f1", "x", "t1"), attr("f2", "x", "t3")}, {}},
      {"transition with a value breaks the run",
       nine(),
       {attr("f1", "x", "t1"), attr("f2", "z", "t2", true), attr("f3", "y", "t3")},
       {}},
      {"transition without a value breaks the run",
       nine(),
       {attr("f1", "x", "t1"), attr("f2", std::nullopt, "t2", true), attr("f3", "y", "t3")},
       {}},
      {"after a transition the next fact is the reference",
       nine(),
       {attr("f1", "x", "t1"), attr("f2", "x", "t2", true), attr("f3", "y", "t3"), attr("f4", "z", "t4")},
       {{A, "f3", "f4"}}},
      {"x y x gives two findings",
       nine(),
       {attr("f1", "x", "t1"), attr("f2", "y", "t2"), attr("f3", "x", "t3")},
       {{A, "f1", "f2"}, {A, "f2", "f3"}}},
      {"a fact without value changes nothing",
       nine(),
       {attr("f1", "x", "t1"), attr("f2", std::nullopt, "t2"), attr("f3", "y", "t3")},
       {{A, "f1", "f3"}}},
      {"empty and blank keys take no part",
       nine(),
       {attr("f1", "x", "t1", false, ""), attr("f2", "y", "t2", false, ""), attr("f3", "x", "t3", false, " \t"),
        attr("f4", "y", "t4", false, " \t"), attr("f5", "x", "t5", false, std::nullopt),
        attr("f6", "y", "t6", false, std::nullopt)},
       {}},
      {"keys differing in case are two attributes",
       nine(),
       {attr("f1", "x", "t1", false, "Eyes"), attr("f2", "y", "t2", false, "eyes")},
       {}},
      {"keys are grouped untrimmed",
       nine(),
       {attr("f1", "x", "t1", false, " eyes"), attr("f2", "y", "t2", false, "eyes")},
       {}},
      {"values differing in case or spaces conflict",
       nine(),
       {attr("f1", "grey", "t1"), attr("f2", "Grey", "t2"), attr("f3", " Grey", "t3")},
       {{A, "f1", "f2"}, {A, "f2", "f3"}}},
      {"equal story orders compare in creation order",
       nine(),
       {attr("f1", "x", "t2"), attr("f2", "y", "t2")},
       {{A, "f1", "f2"}}},
      {"groups are sorted by story order", nine(), {attr("f1", "x", "t5"), attr("f2", "y", "t1")}, {{A, "f2", "f1"}}},
      {"different entities are never compared",
       nine(),
       {attr("f1", "x", "t1"), {"f2", "e2", FactKind::Attribute, "eyes", "y", std::nullopt, "t2"}},
       {}},
      {"attribute facts off the time line take no part",
       nine(),
       {attr("f1", "x", "t1"),
        attr("f2", "y", "gone"),
        {"f3", "e1", FactKind::Attribute, "eyes", "z", std::nullopt, std::nullopt}},
       {}},

      {"presence at two moments never conflicts",
       nine(),
       {presence("f1", "paris", "t1"), presence("f2", "rome", "t2")},
       {}},
      {"presence at one moment conflicts whatever the transitions",
       nine(),
       {presence("f1", "paris", "t1", true), presence("f2", "rome", "t1", true)},
       {{P, "f1", "f2"}}},
      {"presence P Q P",
       nine(),
       {presence("f1", "P", "t1"), presence("f2", "Q", "t1"), presence("f3", "P", "t1")},
       {{P, "f1", "f2"}, {P, "f2", "f3"}}},
      {"presence pairs skip agreeing facts",
       nine(),
       {presence("f1", "P", "t1"), presence("f2", "P", "t1"), presence("f3", "Q", "t1"), presence("f4", "P", "t1"),
        presence("f5", "Q", "t1")},
       {{P, "f1", "f3"}, {P, "f1", "f5"}, {P, "f2", "f3"}, {P, "f2", "f5"}, {P, "f3", "f4"}, {P, "f4", "f5"}}},
      {"presence without a place takes no part",
       nine(),
       {presence("f1", "P", "t1"), presence("f2", std::nullopt, "t1"), presence("f3", "P", "t1")},
       {}},
      {"presence of two entities at one moment",
       nine(),
       {presence("f1", "P", "t1"), presence("f2", "Q", "t1", false, "e2")},
       {}},

      {"possession A B transition C",
       nine(),
       {possession("f1", "A", "t1"), possession("f2", "B", "t2"), possession("f3", "B", "t3", true),
        possession("f4", "C", "t4")},
       {{O, "f1", "f2"}}},
      {"possession transition without owner still ends the run",
       nine(),
       {possession("f1", "A", "t1"), possession("f2", std::nullopt, "t2", true), possession("f3", "B", "t3")},
       {}},
      {"possession without owner is skipped",
       nine(),
       {possession("f1", "A", "t1"), possession("f2", std::nullopt, "t2"), possession("f3", "B", "t3")},
       {{O, "f1", "f3"}}},
      {"possession spans narrative times and sorts by story order",
       nine(),
       {possession("f1", "A", "t7"), possession("f2", "B", "t2")},
       {{O, "f2", "f1"}}},

      {"order: earlier than the canonical transition",
       nine(),
       {order("f3", "t3"), order("f5", "t5", true), order("f6", "t6"), order("f8", "t8", true)},
       {{R, "f3", "f5"}}},
      {"order: at the canonical moment is no anachronism", nine(), {order("f5", "t5", true), order("g5", "t5")}, {}},
      {"order: without a transition nothing", nine(), {order("f1", "t1"), order("f2", "t2")}, {}},
      {"order: canonical is the earliest transition, first on ties",
       nine(),
       {order("f1", "t1"), order("f8", "t8", true), order("f4", "t4", true), order("g4", "t4", true)},
       {{R, "f1", "f4"}}},

      {"rules come attribute, presence, possession, order",
       nine(),
       {order("o1", "t1"), order("o2", "t2", true), possession("s1", "A", "t1"), possession("s2", "B", "t2"),
        presence("p1", "P", "t1"), presence("p2", "Q", "t1"), attr("a1", "x", "t1"), attr("a2", "y", "t2")},
       {{A, "a1", "a2"}, {P, "p1", "p2"}, {O, "s1", "s2"}, {R, "o1", "o2"}}},
      {"a kind only meets its own rule",
       nine(),
       {{"f1", "e1", FactKind::Possession, "eyes", "x", std::nullopt, "t1"},
        {"f2", "e1", FactKind::Possession, "eyes", "y", std::nullopt, "t2"}},
       {}},
  };
}

// Goes through the JSON encoding, so a failed comparison prints a readable name and the
// message_key check uses the same spelling that is serialized.
std::string kind_text(ContradictionKind k) { return encode_json(k).get<std::string>(); }

// Runs the whole table through detect_contradictions and checks each finding against the facts it
// was built from, not just against the expected ids.
TEST(CoherenceRules, EveryCase) {
  for (const auto& c : cases()) {
    // Adds the case name to any failure below, since all cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    std::vector<EntityFact> facts;
    // The list order is kept, because it stands for creation order when story orders are equal.
    for (const auto& f : c.facts) facts.push_back(fact(f));
    auto got = detect_contradictions(c.times, facts);
    // This has to be an ASSERT: the loop below indexes both lists with i and would run past the
    // end of the shorter one. A mismatch ends the test, so the cases after it do not run.
    ASSERT_EQ(got.size(), c.findings.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& g = got[i];
      const auto& e = c.findings[i];
      EXPECT_EQ(kind_text(g.kind), kind_text(e.kind)) << i;
      EXPECT_EQ(g.fact_a.id, e.a) << i;
      EXPECT_EQ(g.fact_b.id, e.b) << i;
      EXPECT_EQ(g.message_key, "scribo.bible.contradiction." + kind_text(e.kind)) << i;
      // Each finding carries whole copies of both facts, their labels and mentions.
      for (const auto* side : {&g.fact_a, &g.fact_b}) {
        // Without this flag, a finding with an id that matches no input fact would skip the
        // comparison below and pass unnoticed.
        bool found = false;
        for (const auto& f : facts) {
          if (f.id == side->id) {
            // Comparing the serialized text covers every encoded field at once, so a field that
            // was dropped or altered in the copy shows up in the failure output.
            EXPECT_EQ(write_json(encode_json(*side)), write_json(encode_json(f)));
            found = true;
          }
        }
        EXPECT_TRUE(found);
      }
      EXPECT_EQ(g.mention_id_a, OptStr("m-" + e.a));
      EXPECT_EQ(g.mention_id_b, OptStr("m-" + e.b));
      // The dereference relies on facts without a narrative time taking no part in a finding. For
      // a fact at t3 the expected label is "label t3".
      EXPECT_EQ(g.narrative_label_a, OptStr("label " + *g.fact_a.narrative_time_id));
      EXPECT_EQ(g.narrative_label_b, OptStr("label " + *g.fact_b.narrative_time_id));
    }
  }
}

// Pins the JSON form of a finding: the names and order of its keys, and how a missing mention is
// written.
TEST(CoherenceRules, FindingJsonShape) {
  auto facts = std::vector<EntityFact>{fact(attr("f1", "x", "t1")), fact(attr("f2", "y", "t3"))};
  // Takes the mention from the second fact alone, so the test sees both a filled and an absent
  // mention id in one finding.
  facts[1].source_mention_id.reset();
  auto got = detect_contradictions(nine(), facts);
  ASSERT_EQ(got.size(), 1u);
  Json j = encode_json(got[0]);
  // The keys are collected by iteration, so their order is tested as well as their presence. An
  // object that sorted its keys would start with "fact_a" and fail.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "fact_a", "fact_b", "narrative_label_a", "narrative_label_b",
                                            "mention_id_a", "mention_id_b", "message_key"}));
  EXPECT_EQ(j["kind"], "attribute");
  EXPECT_EQ(j["narrative_label_b"], "label t3");
  EXPECT_EQ(j["mention_id_a"], "m-f1");
  // The key is still written, with null as its value; the key list above already requires
  // "mention_id_b" to be there.
  EXPECT_TRUE(j["mention_id_b"].is_null());
  EXPECT_EQ(j["fact_a"]["id"], "f1");
  EXPECT_EQ(j["message_key"], "scribo.bible.contradiction.attribute");
}

}  // namespace
}  // namespace vx::scribo
