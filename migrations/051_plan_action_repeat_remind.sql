-- A task that repeats (an RRULE read in the task's zone, from its due date) and reminds
-- (reminder_minutes before its due date), and the CalDAV calendar it is kept in with its resource
-- there, the version last seen, and whether a local change waits to be sent ('dirty') or its
-- deletion ('deleted').
ALTER TABLE actions ADD COLUMN recurrence_rule TEXT;
ALTER TABLE actions ADD COLUMN tzid TEXT;
ALTER TABLE actions ADD COLUMN reminder_minutes INTEGER;
ALTER TABLE actions ADD COLUMN calendar_id TEXT;
ALTER TABLE actions ADD COLUMN dav_href TEXT;
ALTER TABLE actions ADD COLUMN dav_etag TEXT;
ALTER TABLE actions ADD COLUMN dav_state TEXT;

CREATE INDEX idx_actions_tenant_reminder ON actions (tenant_id, due_date)
    WHERE reminder_minutes IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX idx_actions_tenant_calendar ON actions (tenant_id, calendar_id) WHERE calendar_id IS NOT NULL;
CREATE INDEX idx_actions_tenant_deleted ON actions (tenant_id, deleted_at) WHERE deleted_at IS NOT NULL;
