#include "scribo/bible/coherence.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"

namespace vx::scribo {
namespace {

using TimeIndex = std::unordered_map<std::string_view, const NarrativeTime*>;

struct Placed {
  const EntityFact* fact;
  std::int64_t story_order;
};
using Group = std::vector<Placed>;

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    std::size_t a = std::hash<std::string_view>{}(p.first);
    std::size_t b = std::hash<std::string_view>{}(p.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

const NarrativeTime* time_of(const TimeIndex& index, const EntityFact& f) {
  if (!f.narrative_time_id) return nullptr;
  auto it = index.find(*f.narrative_time_id);
  return it == index.end() ? nullptr : it->second;
}

std::string_view kind_name(ContradictionKind k) {
  switch (k) {
    case ContradictionKind::Attribute: return "attribute";
    case ContradictionKind::Presence: return "presence";
    case ContradictionKind::Possession: return "possession";
    case ContradictionKind::Order: return "order";
  }
  return "attribute";
}

class Detector {
 public:
  Detector(const std::vector<NarrativeTime>& time_line, const std::vector<EntityFact>& facts) : facts_(facts) {
    index_.reserve(time_line.size());
    // First entry wins should an id repeat; the store never returns one twice.
    for (const auto& t : time_line) index_.emplace(t.id, &t);
  }

  std::vector<ContradictionFinding> run() {
    attribute_rule();
    presence_rule();
    possession_rule();
    order_rule();
    return std::move(out_);
  }

 private:
  // Facts of `kind` placed on a known narrative time and accepted by `keep`, bucketed by `key`.
  // Buckets come in the order of their first fact; each keeps fact-list order.
  template <class Key, class Hash, class KeyFn, class Keep>
  std::vector<Group> groups(FactKind kind, KeyFn key_of, Keep keep) const {
    std::unordered_map<Key, std::size_t, Hash> slot;
    std::vector<Group> out;
    for (const auto& f : facts_) {
      if (f.fact_kind != kind) continue;
      const NarrativeTime* t = time_of(index_, f);
      if (!t || !keep(f)) continue;
      auto [it, fresh] = slot.try_emplace(key_of(f), out.size());
      if (fresh) out.emplace_back();
      out[it->second].push_back({&f, t->story_order});
    }
    return out;
  }

  static void by_story_order(Group& g) {
    std::stable_sort(g.begin(), g.end(),
                     [](const Placed& a, const Placed& b) { return a.story_order < b.story_order; });
  }

  void report(ContradictionKind kind, const EntityFact& a, const EntityFact& b) {
    ContradictionFinding f;
    f.kind = kind;
    f.fact_a = a;
    f.fact_b = b;
    if (const NarrativeTime* t = time_of(index_, a)) f.narrative_label_a = t->label;
    if (const NarrativeTime* t = time_of(index_, b)) f.narrative_label_b = t->label;
    f.mention_id_a = a.source_mention_id;
    f.mention_id_b = b.source_mention_id;
    f.message_key = "scribo.bible.contradiction.";
    f.message_key += kind_name(kind);
    out_.push_back(std::move(f));
  }

  // Compares each ordinary fact with the previous ordinary fact that had a value; a transition
  // ends the run, so nothing is compared across it, and is itself never compared.
  template <class Field>
  void run_scan(const Group& g, ContradictionKind kind, Field field) {
    const EntityFact* reference = nullptr;
    for (const auto& p : g) {
      const EntityFact& f = *p.fact;
      if (f.is_transition) {
        reference = nullptr;
        continue;
      }
      const std::optional<std::string>& value = field(f);
      if (!value) continue;
      if (reference && *field(*reference) != *value) report(kind, *reference, f);
      reference = &f;
    }
  }

  void attribute_rule() {
    auto gs = groups<std::pair<std::string_view, std::string_view>, PairHash>(
        FactKind::Attribute,
        [](const EntityFact& f) {
          return std::pair<std::string_view, std::string_view>(f.entity_id, *f.attribute_key);
        },
        [](const EntityFact& f) { return f.attribute_key && !trim_white_space(*f.attribute_key).empty(); });
    for (auto& g : gs) {
      by_story_order(g);
      run_scan(g, ContradictionKind::Attribute, [](const EntityFact& f) -> const auto& { return f.value_text; });
    }
  }

  // Every pair i < j of one entity at one moment whose places differ, i then j ascending.
  // next_other[q] is the first position after q whose place differs from q's, which lets the
  // inner walk leap over runs of the same place: each step either reports or leaps once.
  void presence_rule() {
    auto gs = groups<std::pair<std::string_view, std::string_view>, PairHash>(
        FactKind::Presence,
        [](const EntityFact& f) {
          return std::pair<std::string_view, std::string_view>(f.entity_id, *f.narrative_time_id);
        },
        [](const EntityFact& f) { return f.value_ref_id.has_value(); });
    for (const auto& g : gs) {
      const std::size_t n = g.size();
      if (n < 2) continue;
      std::vector<std::size_t> place(n);
      {
        std::unordered_map<std::string_view, std::size_t> ids;
        for (std::size_t i = 0; i < n; ++i)
          place[i] = ids.try_emplace(*g[i].fact->value_ref_id, ids.size()).first->second;
      }
      std::vector<std::size_t> next_other(n, n);
      for (std::size_t q = n - 1; q-- > 0;) next_other[q] = place[q + 1] != place[q] ? q + 1 : next_other[q + 1];
      for (std::size_t i = 0; i + 1 < n; ++i) {
        std::size_t j = i + 1;
        while (j < n) {
          if (place[j] != place[i]) {
            report(ContradictionKind::Presence, *g[i].fact, *g[j].fact);
            ++j;
          } else {
            j = next_other[j];
          }
        }
      }
    }
  }

  void possession_rule() {
    auto gs = groups<std::string_view, std::hash<std::string_view>>(
        FactKind::Possession, [](const EntityFact& f) { return std::string_view(f.entity_id); },
        [](const EntityFact&) { return true; });
    for (auto& g : gs) {
      by_story_order(g);
      run_scan(g, ContradictionKind::Possession, [](const EntityFact& f) -> const auto& { return f.value_ref_id; });
    }
  }

  // The earliest transition fixes when the event happens; an ordinary mention placed strictly
  // before it is an anachronism.
  void order_rule() {
    auto gs = groups<std::string_view, std::hash<std::string_view>>(
        FactKind::Order, [](const EntityFact& f) { return std::string_view(f.entity_id); },
        [](const EntityFact&) { return true; });
    for (const auto& g : gs) {
      const Placed* canonical = nullptr;
      for (const auto& p : g) {
        if (p.fact->is_transition && (!canonical || p.story_order < canonical->story_order)) canonical = &p;
      }
      if (!canonical) continue;
      for (const auto& p : g) {
        if (!p.fact->is_transition && p.story_order < canonical->story_order) {
          report(ContradictionKind::Order, *p.fact, *canonical->fact);
        }
      }
    }
  }

  const std::vector<EntityFact>& facts_;
  TimeIndex index_;
  std::vector<ContradictionFinding> out_;
};

}  // namespace

std::vector<ContradictionFinding> detect_contradictions(const std::vector<NarrativeTime>& time_line,
                                                        const std::vector<EntityFact>& facts) {
  return Detector(time_line, facts).run();
}

}  // namespace vx::scribo
