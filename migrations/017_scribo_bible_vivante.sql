-- The living story bible. The entity table is rebuilt to accept the type 'object' (same columns,
-- ids kept; foreign keys are off during the migration, so the drop does not cascade into the
-- mentions, which keep pointing at the same ids). Then the narrative time line and the dated
-- facts read by the coherence check.
CREATE TABLE scribo_entities_new (
    id              TEXT NOT NULL PRIMARY KEY,
    tenant_id       TEXT NOT NULL,
    document_id     TEXT REFERENCES scribo_documents (id) ON DELETE SET NULL,
    type            TEXT NOT NULL
                    CHECK (type IN ('character', 'location', 'object', 'source', 'concept', 'audience')),
    name            TEXT NOT NULL,
    description     TEXT,
    properties_json TEXT,
    color_id        INTEGER CHECK (color_id IS NULL OR (color_id BETWEEN 1 AND 8)),
    created_at      INTEGER NOT NULL,
    updated_at      INTEGER NOT NULL,
    deleted_at      INTEGER
) STRICT;

INSERT INTO scribo_entities_new (id, tenant_id, document_id, type, name, description, properties_json,
                                 color_id, created_at, updated_at, deleted_at)
SELECT id, tenant_id, document_id, type, name, description, properties_json,
       color_id, created_at, updated_at, deleted_at
FROM scribo_entities;

DROP TABLE scribo_entities;
ALTER TABLE scribo_entities_new RENAME TO scribo_entities;

CREATE INDEX idx_scribo_entities_tenant ON scribo_entities (tenant_id);
CREATE INDEX idx_scribo_entities_doc ON scribo_entities (document_id) WHERE document_id IS NOT NULL;
CREATE INDEX idx_scribo_entities_type ON scribo_entities (tenant_id, type);
CREATE INDEX idx_scribo_entities_active ON scribo_entities (tenant_id, updated_at DESC) WHERE deleted_at IS NULL;
CREATE INDEX idx_scribo_entities_name ON scribo_entities (tenant_id, name);

CREATE TABLE scribo_narrative_time (
    id              TEXT NOT NULL PRIMARY KEY,
    tenant_id       TEXT NOT NULL,
    document_id     TEXT NOT NULL REFERENCES scribo_documents (id) ON DELETE CASCADE,
    label           TEXT NOT NULL,
    story_order     INTEGER NOT NULL,
    narrative_order INTEGER,
    description     TEXT,
    created_at      INTEGER NOT NULL,
    updated_at      INTEGER NOT NULL,
    deleted_at      INTEGER
) STRICT;

CREATE INDEX idx_scribo_narrative_time_doc ON scribo_narrative_time (document_id, story_order) WHERE deleted_at IS NULL;
CREATE INDEX idx_scribo_narrative_time_tenant ON scribo_narrative_time (tenant_id);

CREATE TABLE scribo_entity_facts (
    id                TEXT NOT NULL PRIMARY KEY,
    tenant_id         TEXT NOT NULL,
    entity_id         TEXT NOT NULL REFERENCES scribo_entities (id) ON DELETE CASCADE,
    fact_kind         TEXT NOT NULL CHECK (fact_kind IN ('attribute', 'presence', 'possession', 'order')),
    attribute_key     TEXT,
    value_text        TEXT,
    value_ref_id      TEXT REFERENCES scribo_entities (id) ON DELETE SET NULL,
    narrative_time_id TEXT REFERENCES scribo_narrative_time (id) ON DELETE SET NULL,
    is_transition     INTEGER NOT NULL DEFAULT 0 CHECK (is_transition IN (0, 1)),
    source_mention_id TEXT REFERENCES scribo_mentions (id) ON DELETE SET NULL,
    origin            TEXT NOT NULL DEFAULT 'manual' CHECK (origin IN ('manual', 'text', 'mindro')),
    created_at        INTEGER NOT NULL,
    updated_at        INTEGER NOT NULL,
    deleted_at        INTEGER
) STRICT;

CREATE INDEX idx_scribo_facts_entity ON scribo_entity_facts (entity_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_scribo_facts_tenant ON scribo_entity_facts (tenant_id);
CREATE INDEX idx_scribo_facts_entity_attr ON scribo_entity_facts (entity_id, attribute_key) WHERE deleted_at IS NULL;
CREATE INDEX idx_scribo_facts_value_ref ON scribo_entity_facts (value_ref_id)
    WHERE value_ref_id IS NOT NULL AND deleted_at IS NULL;
