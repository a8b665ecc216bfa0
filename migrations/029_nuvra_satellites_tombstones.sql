-- Bridges, tags and aliases of notes are soft-deleted from now on: a tombstone column each and
-- indexes on the live rows. Unique keys still cover tombstoned rows (re-adding revives a row).
ALTER TABLE nuvra_bridges ADD COLUMN deleted_at INTEGER;
ALTER TABLE nuvra_note_tags ADD COLUMN deleted_at INTEGER;
ALTER TABLE nuvra_note_aliases ADD COLUMN deleted_at INTEGER;

CREATE INDEX idx_nuvra_bridges_active ON nuvra_bridges (note_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_nuvra_note_tags_active ON nuvra_note_tags (note_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_nuvra_note_aliases_active ON nuvra_note_aliases (note_id) WHERE deleted_at IS NULL;
