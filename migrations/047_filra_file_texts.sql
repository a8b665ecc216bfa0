-- The words inside indexed files (plain text, Markdown, PDF, office documents), searchable beside
-- their names.
--
-- The files' full-text table now keeps its own copy of what it indexes, the text found in the file
-- included, so that a search can quote the words around a match. The triggers keep the name, path
-- and extension in step with the file rows; the text is written by the indexer, and goes when the
-- file turns 'orphan' or its row is deleted. A change of state alone no longer re-indexes a row.
DROP TRIGGER filra_files_fts_after_insert;
DROP TRIGGER filra_files_fts_after_delete;
DROP TRIGGER filra_files_fts_after_update;
DROP TABLE filra_files_fts;

CREATE VIRTUAL TABLE filra_files_fts USING fts5(
    name,
    canonical_path,
    ext,
    body,
    tokenize = 'unicode61 remove_diacritics 2'
);

INSERT INTO filra_files_fts (rowid, name, canonical_path, ext, body)
SELECT rowid, name, canonical_path, ext, '' FROM filra_files;

-- What the indexer last read of each file: the file's size, time and identity then (a file that
-- differs in any of them is read again), and how it went. The text itself is in the full-text
-- table only.
CREATE TABLE filra_file_texts (
    file_id      BLOB PRIMARY KEY REFERENCES filra_files (id) ON DELETE CASCADE,
    tenant_id    BLOB NOT NULL,
    size         INTEGER NOT NULL,
    mtime        INTEGER NOT NULL,
    dev          INTEGER NOT NULL,
    ino          INTEGER NOT NULL,
    status       TEXT NOT NULL CHECK (status IN ('indexed', 'skipped', 'failed')),
    reason       TEXT,
    text_bytes   INTEGER NOT NULL DEFAULT 0,
    extracted_at INTEGER NOT NULL
);
CREATE INDEX idx_filra_file_texts_tenant ON filra_file_texts (tenant_id);

CREATE TRIGGER filra_files_fts_after_insert AFTER INSERT ON filra_files BEGIN
    INSERT INTO filra_files_fts (rowid, name, canonical_path, ext, body)
    VALUES (new.rowid, new.name, new.canonical_path, new.ext, '');
END;

CREATE TRIGGER filra_files_fts_after_delete AFTER DELETE ON filra_files BEGIN
    DELETE FROM filra_files_fts WHERE rowid = old.rowid;
END;

CREATE TRIGGER filra_files_fts_after_update AFTER UPDATE OF name, canonical_path, ext ON filra_files BEGIN
    UPDATE filra_files_fts SET name = new.name, canonical_path = new.canonical_path, ext = new.ext
    WHERE rowid = new.rowid;
END;

CREATE TRIGGER filra_files_text_after_orphan AFTER UPDATE OF state ON filra_files
WHEN new.state = 'orphan' AND old.state <> 'orphan' BEGIN
    UPDATE filra_files_fts SET body = '' WHERE rowid = new.rowid;
    DELETE FROM filra_file_texts WHERE file_id = new.id;
END;
