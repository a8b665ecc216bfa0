-- Tenancy: app_settings holds the database's one tenant id (16 random bytes, stored as a JSON
-- string of 32 lower-case hex digits). The user table and the file manager's tables are rebuilt
-- with a BLOB tenant_id filled with that id, tenant-scoped unique keys and new indexes.
-- Tables are rebuilt as create-new / copy / drop / rename; foreign keys are off meanwhile, so the
-- drops cascade nothing, and the runner checks every foreign key after the commit.
PRAGMA defer_foreign_keys = 1;

CREATE TEMP TABLE _migration_005_tenant (id BLOB NOT NULL);
INSERT INTO _migration_005_tenant (id) VALUES (randomblob(16));

CREATE TABLE app_settings (
    key        TEXT PRIMARY KEY,
    value_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);

INSERT INTO app_settings (key, value_json, updated_at)
SELECT 'tenant_id', '"' || lower(hex(id)) || '"', CAST(strftime('%s', 'now') AS INTEGER) * 1000
FROM _migration_005_tenant;

-- users
CREATE TABLE gardo_users_new (
    id           BLOB PRIMARY KEY,
    tenant_id    BLOB NOT NULL,
    display_name TEXT NOT NULL,
    email        TEXT,
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL
);
INSERT INTO gardo_users_new (id, tenant_id, display_name, email, created_at, updated_at)
SELECT id, (SELECT id FROM _migration_005_tenant), display_name, email, created_at, updated_at
FROM gardo_users;
DROP TABLE gardo_users;
ALTER TABLE gardo_users_new RENAME TO gardo_users;
CREATE INDEX idx_gardo_users_tenant ON gardo_users (tenant_id);
CREATE UNIQUE INDEX idx_gardo_users_tenant_email ON gardo_users (tenant_id, email) WHERE email IS NOT NULL;

-- disks
CREATE TABLE filra_disks_new (
    id         BLOB PRIMARY KEY,
    tenant_id  BLOB NOT NULL,
    label      TEXT NOT NULL,
    root_path  TEXT NOT NULL,
    kind       TEXT NOT NULL,
    last_seen  INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (tenant_id, root_path)
);
INSERT INTO filra_disks_new (id, tenant_id, label, root_path, kind, last_seen, created_at)
SELECT id, (SELECT id FROM _migration_005_tenant), label, root_path, kind, last_seen, created_at
FROM filra_disks;
DROP TABLE filra_disks;
ALTER TABLE filra_disks_new RENAME TO filra_disks;
CREATE INDEX idx_filra_disks_tenant ON filra_disks (tenant_id);

-- folders
CREATE TABLE filra_folders_new (
    id                  BLOB PRIMARY KEY,
    tenant_id           BLOB NOT NULL,
    disk_id             BLOB NOT NULL REFERENCES filra_disks (id) ON DELETE CASCADE,
    canonical_path      TEXT NOT NULL,
    parent_id           BLOB REFERENCES filra_folders (id) ON DELETE CASCADE,
    color_id            INTEGER REFERENCES filra_folder_colors (id) ON DELETE SET NULL,
    pinned              INTEGER NOT NULL DEFAULT 0,
    last_visited        INTEGER,
    created_at          INTEGER NOT NULL,
    inherit_from_parent INTEGER NOT NULL DEFAULT 0,
    UNIQUE (tenant_id, disk_id, canonical_path)
);
INSERT INTO filra_folders_new (id, tenant_id, disk_id, canonical_path, parent_id, color_id, pinned,
                               last_visited, created_at, inherit_from_parent)
SELECT id, (SELECT id FROM _migration_005_tenant), disk_id, canonical_path, parent_id, color_id, pinned,
       last_visited, created_at, inherit_from_parent
FROM filra_folders;
DROP TABLE filra_folders;
ALTER TABLE filra_folders_new RENAME TO filra_folders;
CREATE INDEX idx_filra_folders_tenant ON filra_folders (tenant_id);
CREATE INDEX idx_filra_folders_tenant_canonical_path ON filra_folders (tenant_id, canonical_path);
CREATE INDEX idx_filra_folders_tenant_parent ON filra_folders (tenant_id, parent_id);

-- files
CREATE TABLE filra_files_new (
    id             BLOB PRIMARY KEY,
    tenant_id      BLOB NOT NULL,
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
    UNIQUE (tenant_id, disk_id, canonical_path)
);
INSERT INTO filra_files_new (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, content_hash,
                             indexed_at, state, orphan_since, created_at)
SELECT id, (SELECT id FROM _migration_005_tenant), disk_id, canonical_path, name, ext, size, mtime, content_hash,
       indexed_at, state, orphan_since, created_at
FROM filra_files;
DROP TABLE filra_files;
ALTER TABLE filra_files_new RENAME TO filra_files;
CREATE INDEX idx_filra_files_tenant ON filra_files (tenant_id);
CREATE INDEX idx_filra_files_tenant_disk ON filra_files (tenant_id, disk_id);
CREATE INDEX idx_filra_files_canonical ON filra_files (canonical_path);
CREATE INDEX idx_filra_files_state_mtime ON filra_files (state, mtime DESC);
CREATE INDEX idx_filra_files_disk_mtime ON filra_files (disk_id, mtime DESC);

-- settings
CREATE TABLE filra_settings_new (
    tenant_id  BLOB NOT NULL,
    key        TEXT NOT NULL,
    value_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, key)
);
INSERT INTO filra_settings_new (tenant_id, key, value_json, updated_at)
SELECT (SELECT id FROM _migration_005_tenant), key, value_json, updated_at
FROM filra_settings;
DROP TABLE filra_settings;
ALTER TABLE filra_settings_new RENAME TO filra_settings;

DROP TABLE _migration_005_tenant;
