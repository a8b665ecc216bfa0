-- A change made on both sides of a CalDAV calendar: the server's version is the event's, the
-- local one is kept here, as iCalendar text, until the user takes it back or lets it go.
CREATE TABLE dayra_sync_conflicts (
    id BLOB PRIMARY KEY,
    tenant_id BLOB NOT NULL,
    calendar_id BLOB NOT NULL,
    event_id BLOB,                          -- the event as the server has it (null: the server deleted it)
    title TEXT NOT NULL,
    local_ical TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    resolved_at INTEGER
);
CREATE INDEX idx_dayra_sync_conflicts_open ON dayra_sync_conflicts (tenant_id, created_at) WHERE resolved_at IS NULL;
