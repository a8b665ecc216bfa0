-- The calendar: its 8-colour palette (the same colours as the folder palette) and the events.
-- Event ids and tenant ids are 16-byte BLOBs; times are epoch milliseconds in UTC.
CREATE TABLE dayra_event_colors (
    id         INTEGER PRIMARY KEY,
    name       TEXT NOT NULL UNIQUE,
    hex_clair  TEXT NOT NULL,
    hex_sombre TEXT NOT NULL,
    hex_nuit   TEXT NOT NULL
);

INSERT INTO dayra_event_colors (id, name, hex_clair, hex_sombre, hex_nuit) VALUES
    (1, 'red',    '#dc2626', '#ef4444', '#f87171'),
    (2, 'orange', '#ea580c', '#fb923c', '#fdba74'),
    (3, 'amber',  '#d97706', '#f59e0b', '#fcd34d'),
    (4, 'green',  '#15803d', '#22c55e', '#86efac'),
    (5, 'teal',   '#0f766e', '#14b8a6', '#5eead4'),
    (6, 'blue',   '#1d4ed8', '#3b82f6', '#93c5fd'),
    (7, 'indigo', '#4338ca', '#6366f1', '#a5b4fc'),
    (8, 'rose',   '#be185d', '#ec4899', '#f9a8d4');

CREATE TABLE dayra_events (
    id                    BLOB PRIMARY KEY,
    tenant_id             BLOB NOT NULL,
    title                 TEXT NOT NULL,
    description           TEXT,
    location              TEXT,
    starts_at             INTEGER NOT NULL,
    ends_at               INTEGER NOT NULL,
    all_day               INTEGER NOT NULL DEFAULT 0 CHECK (all_day IN (0, 1)),
    color_id              INTEGER REFERENCES dayra_event_colors (id) ON DELETE SET NULL,
    recurrence_rule       TEXT,
    recurrence_exceptions TEXT,
    reminder_minutes      INTEGER,
    metadata              TEXT,
    korvan_action_id      BLOB,
    created_at            INTEGER NOT NULL,
    updated_at            INTEGER NOT NULL,
    deleted_at            INTEGER,
    CHECK (ends_at >= starts_at)
);

CREATE INDEX idx_dayra_events_tenant ON dayra_events (tenant_id);
CREATE INDEX idx_dayra_events_tenant_starts ON dayra_events (tenant_id, starts_at) WHERE deleted_at IS NULL;
CREATE INDEX idx_dayra_events_tenant_recurrence ON dayra_events (tenant_id, recurrence_rule)
    WHERE recurrence_rule IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX idx_dayra_events_tenant_habit ON dayra_events (tenant_id, starts_at)
    WHERE json_extract(metadata, '$.habit') = 1 AND deleted_at IS NULL;
CREATE INDEX idx_dayra_events_tenant_korvan ON dayra_events (tenant_id, korvan_action_id)
    WHERE korvan_action_id IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX idx_dayra_events_tenant_deleted ON dayra_events (tenant_id, deleted_at) WHERE deleted_at IS NOT NULL;
