-- Named ranges of a spreadsheet: spreadsheet-wide (sheet_id NULL) or local to one sheet. A name
-- is unique within its spreadsheet.
CREATE TABLE celva_named_ranges (
    id             TEXT NOT NULL PRIMARY KEY,
    tenant_id      TEXT NOT NULL,
    spreadsheet_id TEXT NOT NULL REFERENCES celva_spreadsheets (id) ON DELETE CASCADE,
    sheet_id       TEXT REFERENCES celva_sheets (id) ON DELETE CASCADE,
    name           TEXT NOT NULL,
    range_ref      TEXT NOT NULL,
    description    TEXT,
    created_at     INTEGER NOT NULL,
    updated_at     INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_celva_named_ranges_tenant ON celva_named_ranges (tenant_id);
CREATE INDEX idx_celva_named_ranges_spreadsheet ON celva_named_ranges (spreadsheet_id);
CREATE UNIQUE INDEX uq_celva_named_ranges_name ON celva_named_ranges (tenant_id, spreadsheet_id, name);
