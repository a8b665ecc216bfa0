-- The user table. Ids are UUIDv7 stored as 16 bytes; an e-mail address, when given, is unique.
-- Migration 5 rebuilds this table with a tenant column.
CREATE TABLE gardo_users (
    id           BLOB PRIMARY KEY,
    display_name TEXT NOT NULL,
    email        TEXT,
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL
);

CREATE UNIQUE INDEX idx_gardo_users_email ON gardo_users (email) WHERE email IS NOT NULL;
