-- Where an imported note came from, so that importing the same folder again updates the notes it
-- made instead of adding copies; and the files kept with a note (the images and documents its
-- Markdown shows), stored in the database like the note itself.
CREATE TABLE nuvra_note_sources (
    tenant_id    TEXT NOT NULL,
    note_id      TEXT NOT NULL REFERENCES nuvra_notes (id) ON DELETE CASCADE,
    origin       TEXT NOT NULL,
    rel_path     TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    imported_at  INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, origin, rel_path)
) STRICT;

CREATE INDEX idx_nuvra_note_sources_note ON nuvra_note_sources (note_id);
CREATE INDEX idx_nuvra_note_sources_path ON nuvra_note_sources (tenant_id, origin, lower(rel_path));

CREATE TABLE nuvra_note_attachments (
    id         TEXT NOT NULL PRIMARY KEY,
    tenant_id  TEXT NOT NULL,
    note_id    TEXT NOT NULL REFERENCES nuvra_notes (id) ON DELETE CASCADE,
    name       TEXT NOT NULL,
    media_type TEXT NOT NULL,
    byte_size  INTEGER NOT NULL,
    hash       TEXT NOT NULL,
    data       BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    device_id  TEXT
) STRICT;

CREATE UNIQUE INDEX uq_nuvra_note_attachments_note_name ON nuvra_note_attachments (note_id, name);
CREATE INDEX idx_nuvra_note_attachments_tenant ON nuvra_note_attachments (tenant_id);
