-- Notes in their lightweight text syntax, the wikilinks parsed out of them (rebuilt on each
-- parse; an orphan link has no target id) and bridges from a note to another module's artefact.
CREATE TABLE nuvra_notes (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    title        TEXT NOT NULL,
    content_md   TEXT NOT NULL,
    content_text TEXT,
    color_id     INTEGER CHECK (color_id IS NULL OR (color_id BETWEEN 1 AND 8)),
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL,
    deleted_at   INTEGER
) STRICT;

CREATE INDEX idx_nuvra_notes_tenant ON nuvra_notes (tenant_id);
CREATE INDEX idx_nuvra_notes_active ON nuvra_notes (tenant_id, updated_at DESC) WHERE deleted_at IS NULL;
CREATE INDEX idx_nuvra_notes_title_lower ON nuvra_notes (tenant_id, lower(title)) WHERE deleted_at IS NULL;

CREATE TABLE nuvra_links (
    id             TEXT NOT NULL PRIMARY KEY,
    tenant_id      TEXT NOT NULL,
    source_note_id TEXT NOT NULL REFERENCES nuvra_notes (id) ON DELETE CASCADE,
    target_note_id TEXT,
    target_title   TEXT NOT NULL,
    context        TEXT,
    created_at     INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_nuvra_links_source ON nuvra_links (source_note_id);
CREATE INDEX idx_nuvra_links_target_id ON nuvra_links (target_note_id) WHERE target_note_id IS NOT NULL;
CREATE INDEX idx_nuvra_links_target_title ON nuvra_links (tenant_id, lower(target_title));

CREATE TABLE nuvra_bridges (
    id            TEXT NOT NULL PRIMARY KEY,
    tenant_id     TEXT NOT NULL,
    note_id       TEXT NOT NULL REFERENCES nuvra_notes (id) ON DELETE CASCADE,
    artefact_kind TEXT NOT NULL CHECK (artefact_kind IN ('scribo_document', 'celva_spreadsheet', 'celva_cell',
                                                         'filra_file', 'filra_folder', 'dayra_event')),
    artefact_ref  TEXT NOT NULL,
    label         TEXT,
    created_at    INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_nuvra_bridges_note ON nuvra_bridges (note_id);
CREATE INDEX idx_nuvra_bridges_artefact ON nuvra_bridges (tenant_id, artefact_kind, artefact_ref);
CREATE UNIQUE INDEX uq_nuvra_bridges_note_artefact ON nuvra_bridges (note_id, artefact_kind, artefact_ref);
