-- One row per reminder fired for an occurrence, so that each occurrence fires once. No foreign
-- key to the events: the record of a fire outlives the event; the reminder loop purges old rows.
CREATE TABLE IF NOT EXISTS dayra_reminder_fires (
    tenant_id            TEXT NOT NULL,
    event_id             TEXT NOT NULL,
    occurrence_starts_at INTEGER NOT NULL,
    fired_at             INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, event_id, occurrence_starts_at)
) STRICT;

CREATE INDEX IF NOT EXISTS idx_dayra_reminder_fires_tenant ON dayra_reminder_fires (tenant_id);
