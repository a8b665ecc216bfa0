-- Settings of a sheet (merges, conditional formats, validation, frozen panes, ...): one opaque
-- JSON document per sheet and key, always read and written whole.
CREATE TABLE celva_sheet_settings (
    tenant_id  TEXT NOT NULL,
    sheet_id   TEXT NOT NULL REFERENCES celva_sheets (id) ON DELETE CASCADE,
    key        TEXT NOT NULL,
    value_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    device_id  TEXT,
    PRIMARY KEY (tenant_id, sheet_id, key)
) STRICT;

-- So that the cascade from a sheet does not scan the table.
CREATE INDEX idx_celva_sheet_settings_sheet ON celva_sheet_settings (sheet_id);
