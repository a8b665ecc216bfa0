-- Entities of the story bible (of one document, or of the whole tenant when document_id is NULL)
-- and their mentions in a document's text. Migration 17 rebuilds the entity table.
CREATE TABLE scribo_entities (
    id              TEXT NOT NULL PRIMARY KEY,
    tenant_id       TEXT NOT NULL,
    document_id     TEXT REFERENCES scribo_documents (id) ON DELETE SET NULL,
    type            TEXT NOT NULL CHECK (type IN ('character', 'location', 'source', 'concept', 'audience')),
    name            TEXT NOT NULL,
    description     TEXT,
    properties_json TEXT,
    color_id        INTEGER CHECK (color_id IS NULL OR (color_id BETWEEN 1 AND 8)),
    created_at      INTEGER NOT NULL,
    updated_at      INTEGER NOT NULL,
    deleted_at      INTEGER
) STRICT;

CREATE INDEX idx_scribo_entities_tenant ON scribo_entities (tenant_id);
CREATE INDEX idx_scribo_entities_doc ON scribo_entities (document_id) WHERE document_id IS NOT NULL;
CREATE INDEX idx_scribo_entities_type ON scribo_entities (tenant_id, type);
CREATE INDEX idx_scribo_entities_active ON scribo_entities (tenant_id, updated_at DESC) WHERE deleted_at IS NULL;
CREATE INDEX idx_scribo_entities_name ON scribo_entities (tenant_id, name);

CREATE TABLE scribo_mentions (
    id            TEXT NOT NULL PRIMARY KEY,
    tenant_id     TEXT NOT NULL,
    document_id   TEXT NOT NULL REFERENCES scribo_documents (id) ON DELETE CASCADE,
    entity_id     TEXT NOT NULL REFERENCES scribo_entities (id) ON DELETE CASCADE,
    position_from INTEGER NOT NULL CHECK (position_from >= 0),
    position_to   INTEGER NOT NULL CHECK (position_to >= position_from),
    text_snippet  TEXT,
    created_at    INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_scribo_mentions_doc ON scribo_mentions (document_id);
CREATE INDEX idx_scribo_mentions_entity ON scribo_mentions (entity_id);
CREATE INDEX idx_scribo_mentions_tenant ON scribo_mentions (tenant_id);
