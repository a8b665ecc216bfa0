-- Snapshot kinds: 'manual' milestones (never removed by the application) and 'auto' versions
-- (subject to retention). Existing snapshots become 'manual', so none of them can be pruned.
ALTER TABLE scribo_document_snapshots ADD COLUMN kind TEXT NOT NULL DEFAULT 'manual';
ALTER TABLE celva_spreadsheet_snapshots ADD COLUMN kind TEXT NOT NULL DEFAULT 'manual';
