-- The UID a task came with from an iCalendar file (a VTODO): a second import of the same file
-- updates the task instead of adding it again.
ALTER TABLE actions ADD COLUMN ical_uid TEXT;

CREATE INDEX idx_actions_tenant_ical_uid ON actions (tenant_id, ical_uid) WHERE ical_uid IS NOT NULL;
