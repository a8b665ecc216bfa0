-- Deck versions: each snapshot holds the deck with its large embedded contents replaced by hash
-- references; the contents are kept once per deck in the blob table.
CREATE TABLE slidra_deck_snapshots (
    id          TEXT NOT NULL PRIMARY KEY,
    tenant_id   TEXT NOT NULL,
    deck_id     TEXT NOT NULL REFERENCES slidra_decks (id) ON DELETE CASCADE,
    name        TEXT NOT NULL,
    deck_json   TEXT NOT NULL,
    label       TEXT,
    snapshot_at INTEGER NOT NULL,
    kind        TEXT NOT NULL DEFAULT 'manual'
) STRICT;

CREATE INDEX idx_deck_snapshots_deck ON slidra_deck_snapshots (deck_id, snapshot_at DESC);
CREATE INDEX idx_deck_snapshots_tenant ON slidra_deck_snapshots (tenant_id, snapshot_at DESC);

CREATE TABLE slidra_deck_blobs (
    tenant_id  TEXT NOT NULL,
    deck_id    TEXT NOT NULL REFERENCES slidra_decks (id) ON DELETE CASCADE,
    hash       TEXT NOT NULL,
    data       TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, deck_id, hash)
) STRICT;
