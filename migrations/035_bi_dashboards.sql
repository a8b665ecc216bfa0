-- Saved dashboards: sources, queries and layout as one opaque JSON document; soft delete only.
CREATE TABLE bi_dashboards (
    tenant_id       TEXT NOT NULL,
    id              TEXT NOT NULL PRIMARY KEY,
    name            TEXT NOT NULL,
    definition_json TEXT NOT NULL,
    created_at      INTEGER NOT NULL,
    updated_at      INTEGER NOT NULL,
    deleted_at      INTEGER,
    device_id       TEXT
) STRICT;

CREATE INDEX idx_bi_dashboards_tenant_updated ON bi_dashboards (tenant_id, deleted_at, updated_at DESC);
