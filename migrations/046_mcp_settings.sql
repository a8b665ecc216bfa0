-- The local MCP server's remembered port, one row per tenant, so that an outside client keeps the
-- same address from one run to the next. The token is not here: it lives in the credential store.
CREATE TABLE mcp_settings (
    tenant_id  TEXT NOT NULL PRIMARY KEY,
    port       INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),
    updated_at INTEGER NOT NULL
) STRICT;
