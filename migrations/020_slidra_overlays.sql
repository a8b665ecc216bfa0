-- Slides shown from a document: one master per document and the shapes and connectors drawn
-- over each slide (one overlay per slide).
CREATE TABLE slidra_overlay_settings (
    document_id TEXT NOT NULL PRIMARY KEY REFERENCES scribo_documents (id) ON DELETE CASCADE,
    tenant_id   TEXT NOT NULL,
    master_id   TEXT CHECK (master_id IS NULL OR master_id IN ('blank', 'titleBar', 'footerStrip', 'cornerAccent', 'frame')),
    updated_at  INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_slidra_overlay_settings_tenant ON slidra_overlay_settings (tenant_id);

CREATE TABLE slidra_slide_overlays (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    document_id  TEXT NOT NULL REFERENCES scribo_documents (id) ON DELETE CASCADE,
    slide_index  INTEGER NOT NULL,
    overlay_json TEXT NOT NULL,
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL,
    UNIQUE (document_id, slide_index)
) STRICT;

CREATE INDEX idx_slidra_slide_overlays_doc ON slidra_slide_overlays (document_id);
CREATE INDEX idx_slidra_slide_overlays_tenant ON slidra_slide_overlays (tenant_id);
