-- Settings at the level of a spreadsheet (such as its script), so that they do not go with one
-- of its sheets: one opaque JSON document per spreadsheet and key.
CREATE TABLE celva_spreadsheet_settings (
    tenant_id      TEXT NOT NULL,
    spreadsheet_id TEXT NOT NULL REFERENCES celva_spreadsheets (id) ON DELETE CASCADE,
    key            TEXT NOT NULL,
    value_json     TEXT NOT NULL,
    updated_at     INTEGER NOT NULL,
    device_id      TEXT,
    PRIMARY KEY (tenant_id, spreadsheet_id, key)
) STRICT;

CREATE INDEX idx_celva_spreadsheet_settings_spreadsheet ON celva_spreadsheet_settings (spreadsheet_id);
