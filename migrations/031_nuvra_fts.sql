-- Full-text index over notes (title and plain text, not the source text). It holds live notes
-- only, so the triggers are guarded on deleted_at: soft-deleting a note leaves the index,
-- restoring it re-indexes it, and editing a deleted note touches nothing. Filled from the live
-- notes.
CREATE VIRTUAL TABLE nuvra_notes_fts USING fts5(
    title,
    content_text,
    content = 'nuvra_notes',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER nuvra_notes_fts_after_insert AFTER INSERT ON nuvra_notes WHEN new.deleted_at IS NULL BEGIN
    INSERT INTO nuvra_notes_fts (rowid, title, content_text) VALUES (new.rowid, new.title, new.content_text);
END;

CREATE TRIGGER nuvra_notes_fts_after_update AFTER UPDATE ON nuvra_notes BEGIN
    INSERT INTO nuvra_notes_fts (nuvra_notes_fts, rowid, title, content_text)
    SELECT 'delete', old.rowid, old.title, old.content_text WHERE old.deleted_at IS NULL;
    INSERT INTO nuvra_notes_fts (rowid, title, content_text)
    SELECT new.rowid, new.title, new.content_text WHERE new.deleted_at IS NULL;
END;

CREATE TRIGGER nuvra_notes_fts_after_delete AFTER DELETE ON nuvra_notes WHEN old.deleted_at IS NULL BEGIN
    INSERT INTO nuvra_notes_fts (nuvra_notes_fts, rowid, title, content_text)
    VALUES ('delete', old.rowid, old.title, old.content_text);
END;

INSERT INTO nuvra_notes_fts (rowid, title, content_text)
SELECT rowid, title, content_text FROM nuvra_notes WHERE deleted_at IS NULL;
