-- Mail kept on this computer: how each account connects, its folders, and a copy of their
-- messages (headers as soon as a folder is synchronised, bodies and attachments once read or
-- fetched for offline use), searched through a full-text index.

-- How the account logs in and connects: the login name when it is not the address, and for each
-- server TLS from the first byte ('tls', ports 993 and 465) or STARTTLS ('starttls', ports 143
-- and 587). Accounts saved before keep TLS from the first byte, as they always connected.
ALTER TABLE postel_accounts ADD COLUMN username TEXT NOT NULL DEFAULT '';
ALTER TABLE postel_accounts ADD COLUMN imap_security TEXT NOT NULL DEFAULT 'tls'
    CHECK (imap_security IN ('tls', 'starttls'));
ALTER TABLE postel_accounts ADD COLUMN smtp_security TEXT NOT NULL DEFAULT 'tls'
    CHECK (smtp_security IN ('tls', 'starttls'));

-- One row per mailbox of the server. `name` is the server's own (modified UTF-7); the sync state
-- says which messages are here: every message of the server whose UID lies in (sync_low,
-- sync_high] under the UIDVALIDITY `uidvalidity` is a row of postel_messages (sync_complete once
-- there is none below sync_low), and `modseq` is the server's HIGHESTMODSEQ at the last sync (0
-- without CONDSTORE).
CREATE TABLE postel_folders (
    id            TEXT NOT NULL PRIMARY KEY,
    tenant_id     TEXT NOT NULL,
    account_id    TEXT NOT NULL,
    name          TEXT NOT NULL,
    display_name  TEXT NOT NULL,
    delimiter     TEXT NOT NULL,
    special_use   TEXT NOT NULL CHECK (special_use IN ('', 'inbox', 'sent', 'drafts', 'trash', 'junk', 'archive')),
    total         INTEGER NOT NULL DEFAULT 0,
    unseen        INTEGER NOT NULL DEFAULT 0,
    uidvalidity   INTEGER NOT NULL DEFAULT 0,
    sync_low      INTEGER NOT NULL DEFAULT 0,
    sync_high     INTEGER NOT NULL DEFAULT 0,
    sync_complete INTEGER NOT NULL DEFAULT 0 CHECK (sync_complete IN (0, 1)),
    modseq        INTEGER NOT NULL DEFAULT 0,
    synced_at     INTEGER NOT NULL DEFAULT 0,
    UNIQUE (tenant_id, account_id, name)
) STRICT;

-- One row per message of a folder. `flags`: 1 seen, 2 answered, 4 flagged, 8 deleted, 16 draft,
-- 32 forwarded; `flags_dirty`: changed here and not yet told to the server. Addresses are JSON
-- arrays of {"name","email"}. `thread_key` groups a conversation (the first message id its
-- references name). The body columns stay empty (body_local 0) until the message is read.
CREATE TABLE postel_messages (
    id              INTEGER PRIMARY KEY,
    tenant_id       TEXT NOT NULL,
    account_id      TEXT NOT NULL,
    folder_id       TEXT NOT NULL REFERENCES postel_folders (id) ON DELETE CASCADE,
    uid             INTEGER NOT NULL,
    message_id      TEXT NOT NULL,
    in_reply_to     TEXT NOT NULL,
    refs            TEXT NOT NULL,
    thread_key      TEXT NOT NULL,
    subject         TEXT NOT NULL,
    from_name       TEXT NOT NULL,
    from_email      TEXT NOT NULL,
    to_json         TEXT NOT NULL,
    cc_json         TEXT NOT NULL,
    reply_to_json   TEXT NOT NULL,
    recipients      TEXT NOT NULL,
    date            INTEGER NOT NULL,
    size            INTEGER NOT NULL,
    flags           INTEGER NOT NULL,
    flags_dirty     INTEGER NOT NULL DEFAULT 0 CHECK (flags_dirty IN (0, 1)),
    has_attachments INTEGER NOT NULL DEFAULT 0 CHECK (has_attachments IN (0, 1)),
    snippet         TEXT NOT NULL DEFAULT '',
    body_local      INTEGER NOT NULL DEFAULT 0 CHECK (body_local IN (0, 1)),
    body_text       TEXT NOT NULL DEFAULT '',
    body_html       TEXT NOT NULL DEFAULT '',
    UNIQUE (folder_id, uid)
) STRICT;

CREATE INDEX idx_postel_messages_list ON postel_messages (tenant_id, folder_id, date);
CREATE INDEX idx_postel_messages_thread ON postel_messages (tenant_id, account_id, thread_key);
CREATE INDEX idx_postel_messages_message_id ON postel_messages (tenant_id, account_id, message_id);

-- The parts of a read message other than its text, in the order of the message.
CREATE TABLE postel_attachments (
    message_rowid INTEGER NOT NULL REFERENCES postel_messages (id) ON DELETE CASCADE,
    tenant_id     TEXT NOT NULL,
    idx           INTEGER NOT NULL,
    name          TEXT NOT NULL,
    content_type  TEXT NOT NULL,
    content_id    TEXT NOT NULL,
    inline        INTEGER NOT NULL CHECK (inline IN (0, 1)),
    size          INTEGER NOT NULL,
    data          BLOB NOT NULL,
    PRIMARY KEY (message_rowid, idx)
) STRICT;

-- Full-text index over the local copy: subject, sender, recipients and, once read, the text.
CREATE VIRTUAL TABLE postel_messages_fts USING fts5(
    subject,
    from_name,
    from_email,
    recipients,
    body_text,
    content = 'postel_messages',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER postel_messages_fts_after_insert AFTER INSERT ON postel_messages BEGIN
    INSERT INTO postel_messages_fts (rowid, subject, from_name, from_email, recipients, body_text)
    VALUES (new.id, new.subject, new.from_name, new.from_email, new.recipients, new.body_text);
END;

CREATE TRIGGER postel_messages_fts_after_update
AFTER UPDATE OF subject, from_name, from_email, recipients, body_text ON postel_messages BEGIN
    INSERT INTO postel_messages_fts (postel_messages_fts, rowid, subject, from_name, from_email, recipients, body_text)
    VALUES ('delete', old.id, old.subject, old.from_name, old.from_email, old.recipients, old.body_text);
    INSERT INTO postel_messages_fts (rowid, subject, from_name, from_email, recipients, body_text)
    VALUES (new.id, new.subject, new.from_name, new.from_email, new.recipients, new.body_text);
END;

CREATE TRIGGER postel_messages_fts_after_delete AFTER DELETE ON postel_messages BEGIN
    INSERT INTO postel_messages_fts (postel_messages_fts, rowid, subject, from_name, from_email, recipients, body_text)
    VALUES ('delete', old.id, old.subject, old.from_name, old.from_email, old.recipients, old.body_text);
END;
