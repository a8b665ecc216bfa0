-- Slide decks: the whole deck as one JSON document (images embedded); soft delete only.
CREATE TABLE slidra_decks (
    tenant_id  TEXT NOT NULL,
    id         TEXT NOT NULL PRIMARY KEY,
    name       TEXT NOT NULL,
    deck_json  TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id  TEXT
) STRICT;

CREATE INDEX idx_slidra_decks_tenant_updated ON slidra_decks (tenant_id, deleted_at, updated_at DESC);
