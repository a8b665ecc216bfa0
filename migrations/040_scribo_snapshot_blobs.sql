-- Large embedded contents of document snapshots, kept once per document and hash. Snapshots
-- written before keep their full content.
CREATE TABLE scribo_snapshot_blobs (
    tenant_id   TEXT NOT NULL,
    document_id TEXT NOT NULL REFERENCES scribo_documents (id) ON DELETE CASCADE,
    hash        TEXT NOT NULL,
    data        TEXT NOT NULL,
    created_at  INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, document_id, hash)
) STRICT;
