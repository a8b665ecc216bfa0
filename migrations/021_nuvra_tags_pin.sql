-- Pinned notes (favourites) and free tags on notes; a tag at most once per note, whatever its
-- letter case.
ALTER TABLE nuvra_notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1));

CREATE INDEX idx_nuvra_notes_pinned ON nuvra_notes (tenant_id, pinned DESC, updated_at DESC) WHERE deleted_at IS NULL;

CREATE TABLE nuvra_note_tags (
    id         TEXT NOT NULL PRIMARY KEY,
    tenant_id  TEXT NOT NULL,
    note_id    TEXT NOT NULL REFERENCES nuvra_notes (id) ON DELETE CASCADE,
    tag        TEXT NOT NULL,
    created_at INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_nuvra_note_tags_note ON nuvra_note_tags (note_id);
CREATE INDEX idx_nuvra_note_tags_tag_lookup ON nuvra_note_tags (tenant_id, lower(tag));
CREATE UNIQUE INDEX uq_nuvra_note_tags_note_tag ON nuvra_note_tags (note_id, lower(tag));
