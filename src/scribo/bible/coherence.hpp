#pragma once
// The coherence check of the story bible: four fixed rules over one document's live time line and
// live dated facts. Pure: works on the two lists alone and touches no database.
//
// A fact takes part in a rule only when its kind is the rule's kind and its narrative time is in
// the time line given. Values are compared as exact bytes. Findings come rule by rule (attribute,
// presence, possession, order); within a rule, groups are visited in the order in which their
// first fact appears in the fact list, and each group yields its findings in scan order.
//
// Cost: O(F log F + N) for F facts and N findings. Facts are bucketed by their group key in one
// pass; only facts of one group are ever compared. The presence rule, which reports every
// differing pair of one entity at one moment, enumerates those pairs without visiting the equal
// ones, so a large group of agreeing facts costs nothing beyond its size.

#include <vector>

#include "scribo/records.hpp"

namespace vx::scribo {

std::vector<ContradictionFinding> detect_contradictions(const std::vector<NarrativeTime>& time_line,
                                                        const std::vector<EntityFact>& facts);

}  // namespace vx::scribo
