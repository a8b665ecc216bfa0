-- Which document, spreadsheet or deck was derived from which, for which audience. At most one
-- origin per document. No foreign key: the three kinds live in three tables; a row whose ends no
-- longer exist is skipped when shown.
CREATE TABLE document_lineage (
    tenant_id   TEXT NOT NULL,
    kind        TEXT NOT NULL,
    document_id TEXT NOT NULL,
    origin_id   TEXT NOT NULL,
    audience    TEXT NOT NULL,
    created_at  INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, kind, document_id)
) STRICT;

CREATE INDEX idx_document_lineage_origin ON document_lineage (tenant_id, kind, origin_id);
