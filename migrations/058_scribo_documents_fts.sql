-- Full-text index over documents (title and plain text), accents and letter case aside as the
-- notes' index does. Live documents only: the triggers are guarded on deleted_at, so a deletion
-- leaves the index and a restore puts the document back. Kept in step by triggers rather than by
-- the store's writes, so that every path that writes a document (edits, imports, restores,
-- duplication, a restored backup) keeps it right without knowing of it. The update trigger names
-- its columns: a change of colour or page properties re-indexes nothing. Filled from the live
-- documents.
CREATE VIRTUAL TABLE scribo_documents_fts USING fts5(
    title,
    content_text,
    content = 'scribo_documents',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER scribo_documents_fts_after_insert AFTER INSERT ON scribo_documents
WHEN new.deleted_at IS NULL BEGIN
    INSERT INTO scribo_documents_fts (rowid, title, content_text) VALUES (new.rowid, new.title, new.content_text);
END;

CREATE TRIGGER scribo_documents_fts_after_update AFTER UPDATE OF title, content_text, deleted_at ON scribo_documents
BEGIN
    INSERT INTO scribo_documents_fts (scribo_documents_fts, rowid, title, content_text)
    SELECT 'delete', old.rowid, old.title, old.content_text WHERE old.deleted_at IS NULL;
    INSERT INTO scribo_documents_fts (rowid, title, content_text)
    SELECT new.rowid, new.title, new.content_text WHERE new.deleted_at IS NULL;
END;

CREATE TRIGGER scribo_documents_fts_after_delete AFTER DELETE ON scribo_documents
WHEN old.deleted_at IS NULL BEGIN
    INSERT INTO scribo_documents_fts (scribo_documents_fts, rowid, title, content_text)
    VALUES ('delete', old.rowid, old.title, old.content_text);
END;

INSERT INTO scribo_documents_fts (rowid, title, content_text)
SELECT rowid, title, content_text FROM scribo_documents WHERE deleted_at IS NULL;
