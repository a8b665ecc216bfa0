-- Snapshots of a spreadsheet: its whole state (spreadsheet, sheets, cells) as one JSON payload.
CREATE TABLE celva_spreadsheet_snapshots (
    id             TEXT NOT NULL PRIMARY KEY,
    tenant_id      TEXT NOT NULL,
    spreadsheet_id TEXT NOT NULL REFERENCES celva_spreadsheets (id) ON DELETE CASCADE,
    name           TEXT NOT NULL,
    payload_json   TEXT NOT NULL,
    label          TEXT,
    snapshot_at    INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_celva_snapshots_spreadsheet ON celva_spreadsheet_snapshots (spreadsheet_id, snapshot_at DESC);
CREATE INDEX idx_celva_snapshots_tenant ON celva_spreadsheet_snapshots (tenant_id, snapshot_at DESC);
