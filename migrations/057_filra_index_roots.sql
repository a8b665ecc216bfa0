-- The folders the user asked to index with everything below them: each is walked in the
-- background, its sub-folders watched. `cross_mounts` lets the walk enter other file systems met
-- below it; `paused` keeps it from being walked or read until resumed. The counts are those of
-- the last finished walk.
CREATE TABLE filra_index_roots (
    id             BLOB PRIMARY KEY,
    tenant_id      BLOB NOT NULL,
    canonical_path TEXT NOT NULL,
    cross_mounts   INTEGER NOT NULL DEFAULT 0,
    paused         INTEGER NOT NULL DEFAULT 0,
    added_at       INTEGER NOT NULL,
    walked_at      INTEGER,
    folders        INTEGER NOT NULL DEFAULT 0,
    files          INTEGER NOT NULL DEFAULT 0,
    UNIQUE (tenant_id, canonical_path)
);

-- The files below a folder within the tenant, by their path: a walk asks for them at every folder
-- it reaches, and without this index each asking read every active file of the tenant.
CREATE INDEX idx_filra_files_tenant_path ON filra_files (tenant_id, canonical_path);
