-- Mail accounts. The password is not stored here but in the system's credential store.
CREATE TABLE postel_accounts (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    email        TEXT NOT NULL,
    display_name TEXT NOT NULL,
    imap_host    TEXT NOT NULL,
    imap_port    INTEGER NOT NULL,
    smtp_host    TEXT NOT NULL,
    smtp_port    INTEGER NOT NULL,
    use_tls      INTEGER NOT NULL CHECK (use_tls IN (0, 1)),
    created_at   INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_postel_accounts_tenant ON postel_accounts (tenant_id);
