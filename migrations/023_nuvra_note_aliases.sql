-- Other names under which a note can be linked; an alias names one note of the tenant, whatever
-- its letter case.
CREATE TABLE nuvra_note_aliases (
    id         TEXT NOT NULL PRIMARY KEY,
    tenant_id  TEXT NOT NULL,
    note_id    TEXT NOT NULL REFERENCES nuvra_notes (id) ON DELETE CASCADE,
    alias      TEXT NOT NULL,
    created_at INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_nuvra_note_aliases_note ON nuvra_note_aliases (note_id);
CREATE INDEX idx_nuvra_note_aliases_lookup ON nuvra_note_aliases (tenant_id, lower(alias));
CREATE UNIQUE INDEX uq_nuvra_note_aliases_tenant_alias ON nuvra_note_aliases (tenant_id, lower(alias));
