-- Address books and their contacts. A book is local, or a CardDAV address book synchronised both
-- ways (its password in the system's credential store under login_id, never here); account_id
-- names the mail account it belongs to, when it does. collected: the account's book of the
-- addresses written to.
CREATE TABLE carnet_books (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    kind         TEXT NOT NULL CHECK (kind IN ('local', 'carddav')),
    name         TEXT NOT NULL,
    account_id   TEXT,
    collected    INTEGER NOT NULL DEFAULT 0 CHECK (collected IN (0, 1)),
    url          TEXT,
    server_url   TEXT,
    username     TEXT,
    login_id     TEXT,
    sync_token   TEXT,
    last_sync_at INTEGER,
    last_error   TEXT,
    created_at   INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_carnet_books_tenant ON carnet_books (tenant_id, account_id);

-- emails, phones: JSON arrays of {"value","type","pref"}; members: JSON array of the members'
-- UIDs (a group); extra: the card's properties this book does not edit, kept as read (one
-- unfolded line each, JSON array) and written back. search_key: the names and addresses folded
-- (lower case, no accents) for completion. href, etag: the card's resource on its CardDAV server
-- and the version last seen there; dav_state 'dirty' when a local change waits to be sent,
-- 'deleted' when its deletion does.
CREATE TABLE carnet_contacts (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    book_id      TEXT NOT NULL REFERENCES carnet_books (id) ON DELETE CASCADE,
    uid          TEXT NOT NULL,
    kind         TEXT NOT NULL DEFAULT 'individual' CHECK (kind IN ('individual', 'group')),
    full_name    TEXT NOT NULL,
    given_name   TEXT NOT NULL DEFAULT '',
    family_name  TEXT NOT NULL DEFAULT '',
    organization TEXT NOT NULL DEFAULT '',
    title        TEXT NOT NULL DEFAULT '',
    note         TEXT NOT NULL DEFAULT '',
    birthday     TEXT NOT NULL DEFAULT '',
    emails       TEXT NOT NULL DEFAULT '[]',
    phones       TEXT NOT NULL DEFAULT '[]',
    members      TEXT NOT NULL DEFAULT '[]',
    extra        TEXT NOT NULL DEFAULT '[]',
    search_key   TEXT NOT NULL DEFAULT '',
    use_count    INTEGER NOT NULL DEFAULT 0,
    last_used_at INTEGER,
    href         TEXT,
    etag         TEXT,
    dav_state    TEXT CHECK (dav_state IS NULL OR dav_state IN ('dirty', 'deleted')),
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL
) STRICT;
CREATE INDEX idx_carnet_contacts_book ON carnet_contacts (tenant_id, book_id);
CREATE UNIQUE INDEX idx_carnet_contacts_uid ON carnet_contacts (tenant_id, book_id, uid);
