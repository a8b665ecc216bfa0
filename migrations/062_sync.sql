-- Sync's bookkeeping (one account per database): the clock, the per-field clocks and row lives of the synced tables, the
-- outbox of rows changed here, what has been applied from each device, the sealed segment
-- waiting for the target's acknowledgement, and the versions kept aside by a conflict. The
-- capture triggers on the synced tables are made by the sync core when sync is set up.

CREATE TABLE sync_clock (
    tenant_id   TEXT PRIMARY KEY,
    device_id   TEXT NOT NULL,
    device_name TEXT NOT NULL,
    hlc         INTEGER NOT NULL DEFAULT 0,
    set_up_at   INTEGER NOT NULL,
    snapshot_name  TEXT NOT NULL DEFAULT '',
    snapshot_seq   INTEGER NOT NULL DEFAULT 0,
    snapshot_total INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE sync_fields (
    tenant_id   TEXT NOT NULL,
    tbl         TEXT NOT NULL,
    pk          TEXT NOT NULL,
    col         TEXT NOT NULL,
    hlc         INTEGER NOT NULL,
    device_id   TEXT NOT NULL,
    -- the clock of the value this one replaced, so a merge can tell an edit made over the
    -- other side's value from one made beside it
    base_hlc    INTEGER NOT NULL DEFAULT 0,
    base_device TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (tbl, pk, col, tenant_id)
) WITHOUT ROWID;

CREATE TABLE sync_rows (
    tenant_id   TEXT NOT NULL,
    tbl         TEXT NOT NULL,
    pk          TEXT NOT NULL,
    hlc         INTEGER NOT NULL,
    device_id   TEXT NOT NULL,
    deleted     INTEGER NOT NULL DEFAULT 0,
    born_hlc    INTEGER NOT NULL,
    born_device TEXT NOT NULL,
    PRIMARY KEY (tbl, pk, tenant_id)
) WITHOUT ROWID;

CREATE TABLE sync_outbox (
    seq         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id   TEXT NOT NULL,
    tbl         TEXT NOT NULL,
    pk          TEXT NOT NULL
);
CREATE INDEX idx_sync_outbox_row ON sync_outbox (tenant_id, tbl, pk);

CREATE TABLE sync_applied (
    tenant_id   TEXT NOT NULL,
    device_id   TEXT NOT NULL,
    seq         INTEGER NOT NULL,
    chain       TEXT NOT NULL,
    hlc_seen    INTEGER NOT NULL DEFAULT 0,
    name        TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (tenant_id, device_id)
) WITHOUT ROWID;

CREATE TABLE sync_pending (
    tenant_id   TEXT PRIMARY KEY,
    seq         INTEGER NOT NULL,
    name        TEXT NOT NULL,
    bytes       BLOB NOT NULL,
    chain       TEXT NOT NULL,
    outbox_max  INTEGER NOT NULL,
    snapshot    INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE sync_conflicts (
    id          TEXT PRIMARY KEY,
    tenant_id   TEXT NOT NULL,
    tbl         TEXT NOT NULL,
    pk          TEXT NOT NULL,
    col         TEXT NOT NULL,
    name        TEXT NOT NULL,
    text_value  TEXT,
    created_at  INTEGER NOT NULL,
    dismissed   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_sync_conflicts_row ON sync_conflicts (tenant_id, tbl, pk);

-- Present only inside the transaction that applies remote rows, so the capture triggers leave
-- those writes alone.
CREATE TABLE sync_applying (
    tenant_id   TEXT PRIMARY KEY
);
