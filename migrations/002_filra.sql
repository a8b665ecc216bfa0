-- The file manager's tables: known disks, the folder palette (empty here), folder and file
-- metadata (never file contents) and the module's settings. Ids are UUIDv7 as 16-byte BLOBs.
-- Migration 5 rebuilds the disk, folder, file and settings tables with a tenant column.
CREATE TABLE filra_disks (
    id         BLOB PRIMARY KEY,
    label      TEXT NOT NULL,
    root_path  TEXT NOT NULL UNIQUE,
    kind       TEXT NOT NULL,
    last_seen  INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_filra_disks_root_path ON filra_disks (root_path);

CREATE TABLE filra_folder_colors (
    id        INTEGER PRIMARY KEY,
    name      TEXT NOT NULL UNIQUE,
    hex_value TEXT NOT NULL
);

CREATE TABLE filra_folders (
    id             BLOB PRIMARY KEY,
    disk_id        BLOB NOT NULL REFERENCES filra_disks (id) ON DELETE CASCADE,
    canonical_path TEXT NOT NULL,
    parent_id      BLOB REFERENCES filra_folders (id) ON DELETE CASCADE,
    color_id       INTEGER REFERENCES filra_folder_colors (id) ON DELETE SET NULL,
    pinned         INTEGER NOT NULL DEFAULT 0,
    last_visited   INTEGER,
    created_at     INTEGER NOT NULL,
    UNIQUE (disk_id, canonical_path)
);

CREATE INDEX idx_filra_folders_parent ON filra_folders (parent_id);
CREATE INDEX idx_filra_folders_canonical ON filra_folders (canonical_path);

CREATE TABLE filra_files (
    id             BLOB PRIMARY KEY,
    disk_id        BLOB NOT NULL REFERENCES filra_disks (id) ON DELETE CASCADE,
    canonical_path TEXT NOT NULL,
    name           TEXT NOT NULL,
    ext            TEXT,
    size           INTEGER NOT NULL,
    mtime          INTEGER NOT NULL,
    content_hash   TEXT,
    indexed_at     INTEGER,
    state          TEXT NOT NULL DEFAULT 'active',
    orphan_since   INTEGER,
    created_at     INTEGER NOT NULL,
    UNIQUE (disk_id, canonical_path)
);

CREATE INDEX idx_filra_files_canonical ON filra_files (canonical_path);
CREATE INDEX idx_filra_files_state_mtime ON filra_files (state, mtime DESC);
CREATE INDEX idx_filra_files_disk_mtime ON filra_files (disk_id, mtime DESC);

CREATE TABLE filra_settings (
    key        TEXT PRIMARY KEY,
    value_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
