-- Snapshots of a document: its title, content and plain text at a moment, optionally named.
CREATE TABLE scribo_document_snapshots (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    document_id  TEXT NOT NULL REFERENCES scribo_documents (id) ON DELETE CASCADE,
    title        TEXT NOT NULL,
    content_json TEXT NOT NULL,
    content_text TEXT,
    label        TEXT,
    snapshot_at  INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_scribo_snapshots_doc ON scribo_document_snapshots (document_id, snapshot_at DESC);
CREATE INDEX idx_scribo_snapshots_tenant ON scribo_document_snapshots (tenant_id, snapshot_at DESC);
