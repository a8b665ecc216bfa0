-- AI assistant settings, one row per tenant (no row means level N0). Provider settings never
-- hold an API key: keys live in the credential store.
CREATE TABLE mindro_settings (
    tenant_id      TEXT NOT NULL PRIMARY KEY,
    level          TEXT NOT NULL DEFAULT 'N0' CHECK (level IN ('N0', 'N1', 'N2')),
    providers_json TEXT,
    updated_at     INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_mindro_settings_updated ON mindro_settings (updated_at DESC);
