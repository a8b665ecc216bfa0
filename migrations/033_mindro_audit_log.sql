-- One row per call to a cloud AI provider (local-model calls are not logged). Never modified;
-- erasure deletes physically. No prompt, answer or key is stored.
CREATE TABLE mindro_audit_log (
    id             TEXT NOT NULL PRIMARY KEY,
    tenant_id      TEXT NOT NULL,
    device_id      TEXT,
    created_at     INTEGER NOT NULL,
    updated_at     INTEGER NOT NULL,
    provider       TEXT NOT NULL,
    model          TEXT NOT NULL,
    task_type      TEXT NOT NULL,
    outcome        TEXT NOT NULL DEFAULT 'ok' CHECK (outcome IN ('ok', 'error')),
    request_bytes  INTEGER NOT NULL,
    response_bytes INTEGER,
    tokens_in      INTEGER,
    tokens_out     INTEGER,
    duration_ms    INTEGER NOT NULL,
    error_kind     TEXT
) STRICT;

CREATE INDEX idx_mindro_audit_tenant_created ON mindro_audit_log (tenant_id, created_at DESC);
