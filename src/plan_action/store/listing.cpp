/*
 * Builds one page of the action list. The request's sort picks one of four fixed statements, which
 * share one filter text and differ in order and keyset condition. The parameters switch each
 * restriction on or off, one row more than the page is fetched to learn whether another page
 * follows, and the last row kept becomes the next cursor. The ORDER BY, the cursor condition and
 * sort_value_of must therefore agree for each sort.
 */
#include "plan_action/store/listing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/assert.hpp"
#include "plan_action/cursor.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action {

namespace {

// Every restriction of the filter, each one switched off by its parameter; the keyset condition
// of the sort comes last. Lists arrive as JSON arrays expanded with json_each. The tag test probes
// the tags of each candidate row (an index lookup) rather than collecting every tagged action
// first, so a page near the top costs a page's worth of work.
constexpr std::string_view kFilter =
    "(NOT :has_status OR status IN (SELECT value FROM json_each(:status_json))) "
    "AND (NOT :has_priority OR priority IN (SELECT value FROM json_each(:priority_json))) "
    "AND (NOT :has_due_before OR (due_date IS NOT NULL AND due_date < :due_before)) "
    "AND (NOT :has_due_after OR (due_date IS NOT NULL AND due_date > :due_after)) "
    "AND (NOT :has_parent_filter OR (:parent_id_null = 1 AND parent_id IS NULL) "
    "OR (:parent_id_null = 0 AND parent_id = :parent_id_value)) "
    "AND (NOT :has_tag_filter OR EXISTS (SELECT 1 FROM action_tags t WHERE t.action_id = id "
    "AND t.deleted_at IS NULL AND t.tag IN (SELECT value FROM json_each(:tags_json)))) "
    "AND (NOT :has_source_filter OR id IN (SELECT action_id FROM action_sources WHERE deleted_at IS NULL "
    "AND source_type = :source_type_val AND source_id = :source_id_val)) "
    "AND (NOT :orphan_only OR parent_id IS NULL) ";

// The rank is computed in an inner select so that the cursor condition and the order can both use
// it by name. These numbers must match priority_rank, which sort_value_of puts into the cursor.
// The filter text ends with a space, so the cursor's AND can follow it directly.
const std::string kByPriority = fmt::format(
    "WITH actions_with_sort AS (SELECT {0}, CASE priority WHEN 'critical' THEN 1 WHEN 'high' THEN 2 "
    "WHEN 'medium' THEN 3 WHEN 'low' THEN 4 END AS sort_value FROM actions "
    "WHERE tenant_id = :thex AND deleted_at IS NULL) "
    "SELECT {0} FROM actions_with_sort WHERE {1}"
    "AND (NOT :has_cursor OR sort_value > :cursor_sort_int OR (sort_value = :cursor_sort_int AND id > :cursor_id_val)) "
    "ORDER BY sort_value ASC, id ASC LIMIT :limit_plus_one",
    kActionRow.list(), kFilter);

// Actions without a due date never appear under this sort, even when no due filter is set.
const std::string kByDueDate = fmt::format(
    "SELECT {0} FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL AND due_date IS NOT NULL AND {1}"
    "AND (NOT :has_cursor OR due_date > :cursor_sort_int OR (due_date = :cursor_sort_int AND id > :cursor_id_val)) "
    "ORDER BY due_date ASC, id ASC LIMIT :limit_plus_one",
    kActionRow.list(), kFilter);

// Time runs down while id runs up, so the condition is spelled out in two parts. After a cursor of
// time 500 and id "b", the next rows are those of time 500 with an id above "b", then those with
// times below 500.
const std::string kByCreated = fmt::format(
    "SELECT {0} FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL AND {1}"
    "AND (NOT :has_cursor OR created_at < :cursor_sort_int OR (created_at = :cursor_sort_int AND id > :cursor_id_val)) "
    "ORDER BY created_at DESC, id ASC LIMIT :limit_plus_one",
    kActionRow.list(), kFilter);

// The last-change order follows idx_actions_tenant_active; the cursor's time is also written as
// an upper bound the index can seek to, so a far page does not walk every row before it.
const std::string kByUpdated = fmt::format(
    "SELECT {0} FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL AND {1}"
    "AND updated_at <= CASE WHEN :has_cursor THEN :cursor_sort_int ELSE 9223372036854775807 END "
    "AND (NOT :has_cursor OR updated_at < :cursor_sort_int OR id > :cursor_id_val) "
    "ORDER BY updated_at DESC, id ASC LIMIT :limit_plus_one",
    kActionRow.list(), kFilter);

}  // namespace

// Returns a reference to a string that lives as long as the program; the final return only serves
// a value outside the enum.
const std::string& list_statement(ActionSort sort) {
  switch (sort) {
    case ActionSort::PriorityDesc: return kByPriority;
    case ActionSort::DueDateAsc: return kByDueDate;
    case ActionSort::CreatedAtDesc: return kByCreated;
    case ActionSort::UpdatedAtDesc: return kByUpdated;
  }
  return kByPriority;
}

namespace {

// Must return the same value the chosen statement orders by, or the next page would skip or repeat
// rows.
std::int64_t sort_value_of(const Action& a, ActionSort sort) {
  switch (sort) {
    case ActionSort::PriorityDesc: return priority_rank(a.priority);
    // The due-date statement selects only dated rows, so the 0 is just a fallback for the type.
    case ActionSort::DueDateAsc: return a.due_date.value_or(0);
    case ActionSort::CreatedAtDesc: return a.created_at;
    case ActionSort::UpdatedAtDesc: return a.updated_at;
  }
  return 0;
}

// An absent list becomes [], which json_each expands to no rows; its switch is off then, so
// nothing is filtered out. The enum texts must equal the ones stored in the column.
template <class E>
std::string names_json(const std::optional<std::vector<E>>& list) {
  Json a = Json::array();
  if (list) {
    for (E e : *list) a.push_back(std::string(to_text(e)));
  }
  return write_json(a);
}

std::string texts_json(const std::optional<std::vector<std::string>>& list) {
  Json a = Json::array();
  if (list) {
    for (const auto& t : *list) a.push_back(t);
  }
  return write_json(a);
}

// An empty list counts as no filter, not as a filter that matches nothing.
bool given(const auto& list) { return list && !list->empty(); }

}  // namespace

// Clamped to 1..200: 0 gives 1, 500 gives 200, and an absent limit gives 50.
std::uint32_t page_size(std::optional<std::uint32_t> limit) {
  return std::clamp(limit.value_or(kDefaultPageSize), std::uint32_t{1}, kMaxPageSize);
}

Result<ActionPage> list_actions(TenantScopedConn& conn, const ListActionsRequest& request) {
  const std::uint32_t size = page_size(request.limit);
  const ActionSort sort = request.sort.value_or(ActionSort::PriorityDesc);

  std::optional<Cursor> cursor;
  if (request.after) {
    VX_TRY(cursor, decode_cursor(*request.after));
    // The cursor's value only has meaning under its own sort: a priority rank of 2 compared with a
    // creation time would start the page at an arbitrary place. A request without a sort counts as
    // priority order here as well.
    if (cursor->sort != sort)
      return std::unexpected(ActionError::invalid_cursor("cursor sort does not match request sort"));
  }

  const ListActionsFilter& f = request.filter;
  // Half a source, a type without an id or the reverse, is ignored rather than refused.
  const bool has_source = f.source_type && f.source_id;
  // All four statements name all of these parameters, so each is bound every time, with a neutral
  // value where its switch is off. The parent filter has three states: absent (off), clear (only
  // actions without a parent) and a stored id (children of that parent).
  const db::Params params{
      {":has_status", given(f.status)},
      {":status_json", names_json(f.status)},
      {":has_priority", given(f.priority)},
      {":priority_json", names_json(f.priority)},
      {":has_due_before", f.due_date_before.has_value()},
      {":due_before", f.due_date_before.value_or(0)},
      {":has_due_after", f.due_date_after.has_value()},
      {":due_after", f.due_date_after.value_or(0)},
      {":has_parent_filter", !f.parent_id.is_absent()},
      {":parent_id_null", f.parent_id.is_clear()},
      {":parent_id_value", f.parent_id.stored()},
      {":has_tag_filter", given(f.tags)},
      {":tags_json", texts_json(f.tags)},
      {":has_source_filter", has_source},
      {":source_type_val", has_source ? *f.source_type : std::string()},
      {":source_id_val", has_source ? *f.source_id : std::string()},
      {":orphan_only", f.orphan_only.value_or(false)},
      {":has_cursor", cursor.has_value()},
      {":cursor_sort_int", cursor ? cursor->last_sort_value : 0},
      {":cursor_id_val", cursor ? cursor->last_id : std::string()},
      {":limit_plus_one", static_cast<std::int64_t>(size) + 1},
  };

  ActionPage page;
  VX_TRY(page.actions, from_app<ActionError>(conn.query_all(list_statement(sort), params, action_from_row)));
  // With a size of 50 the statement asks for 51 rows. If 51 come, the last is dropped and the
  // cursor is taken from the 50th, so the dropped row opens the next page. With 50 or fewer there
  // is no cursor.
  if (page.actions.size() > size) {
    page.actions.resize(size);
    page.has_more = true;
    const Action& last = page.actions.back();
    page.next_cursor = encode_cursor(Cursor{sort, sort_value_of(last, sort), last.id});
  }
  VX_ASSERT(page.has_more == page.next_cursor.has_value());
  return page;
}

}  // namespace vx::plan_action
