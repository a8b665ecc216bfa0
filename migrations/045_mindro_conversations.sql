-- The assistant's kept conversations and their messages. A message's content is its list of
-- content blocks as JSON; content_text is the text of those blocks, which the search reads. An
-- answer keeps the passages of the user's notes and documents that were sent with its question
-- (sources_json), so the user can see them again. Deleting a conversation deletes its messages.
CREATE TABLE mindro_conversations (
    id         TEXT NOT NULL PRIMARY KEY,
    tenant_id  TEXT NOT NULL,
    title      TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

CREATE INDEX idx_mindro_conversations_tenant_updated ON mindro_conversations (tenant_id, updated_at DESC);

CREATE TABLE mindro_messages (
    id              TEXT NOT NULL PRIMARY KEY,
    tenant_id       TEXT NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES mindro_conversations (id) ON DELETE CASCADE,
    seq             INTEGER NOT NULL,
    role            TEXT NOT NULL CHECK (role IN ('user', 'assistant')),
    content_json    TEXT NOT NULL,
    content_text    TEXT NOT NULL,
    sources_json    TEXT,
    provider        TEXT,
    model           TEXT,
    stopped         INTEGER NOT NULL DEFAULT 0 CHECK (stopped IN (0, 1)),
    created_at      INTEGER NOT NULL,
    UNIQUE (conversation_id, seq)
) STRICT;

CREATE INDEX idx_mindro_messages_tenant ON mindro_messages (tenant_id, conversation_id);

-- Full-text index over the messages' text, kept by triggers.
CREATE VIRTUAL TABLE mindro_messages_fts USING fts5(
    content_text,
    content = 'mindro_messages',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER mindro_messages_fts_after_insert AFTER INSERT ON mindro_messages BEGIN
    INSERT INTO mindro_messages_fts (rowid, content_text) VALUES (new.rowid, new.content_text);
END;

CREATE TRIGGER mindro_messages_fts_after_delete AFTER DELETE ON mindro_messages BEGIN
    INSERT INTO mindro_messages_fts (mindro_messages_fts, rowid, content_text)
    VALUES ('delete', old.rowid, old.content_text);
END;

CREATE TRIGGER mindro_messages_fts_after_update AFTER UPDATE OF content_text ON mindro_messages BEGIN
    INSERT INTO mindro_messages_fts (mindro_messages_fts, rowid, content_text)
    VALUES ('delete', old.rowid, old.content_text);
    INSERT INTO mindro_messages_fts (rowid, content_text) VALUES (new.rowid, new.content_text);
END;
