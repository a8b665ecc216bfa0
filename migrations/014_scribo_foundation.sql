-- Documents: the rich-text editor's content as JSON with a plain-text copy, soft-deletable.
CREATE TABLE scribo_documents (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    title        TEXT NOT NULL,
    content_json TEXT NOT NULL,
    content_text TEXT,
    color_id     INTEGER CHECK (color_id IS NULL OR (color_id BETWEEN 1 AND 8)),
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL,
    deleted_at   INTEGER
) STRICT;

CREATE INDEX idx_scribo_documents_tenant ON scribo_documents (tenant_id);
CREATE INDEX idx_scribo_documents_updated ON scribo_documents (tenant_id, updated_at DESC);
CREATE INDEX idx_scribo_documents_active ON scribo_documents (tenant_id, updated_at DESC) WHERE deleted_at IS NULL;
