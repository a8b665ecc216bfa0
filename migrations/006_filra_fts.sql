-- Full-text index over the file metadata (name, path, extension), kept in sync by triggers and
-- filled from the rows already there. External content: the index stores no copy of the text.
CREATE VIRTUAL TABLE filra_files_fts USING fts5(
    name,
    canonical_path,
    ext,
    content = 'filra_files',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER filra_files_fts_after_insert AFTER INSERT ON filra_files BEGIN
    INSERT INTO filra_files_fts (rowid, name, canonical_path, ext)
    VALUES (new.rowid, new.name, new.canonical_path, new.ext);
END;

CREATE TRIGGER filra_files_fts_after_delete AFTER DELETE ON filra_files BEGIN
    INSERT INTO filra_files_fts (filra_files_fts, rowid, name, canonical_path, ext)
    VALUES ('delete', old.rowid, old.name, old.canonical_path, old.ext);
END;

CREATE TRIGGER filra_files_fts_after_update AFTER UPDATE ON filra_files BEGIN
    INSERT INTO filra_files_fts (filra_files_fts, rowid, name, canonical_path, ext)
    VALUES ('delete', old.rowid, old.name, old.canonical_path, old.ext);
    INSERT INTO filra_files_fts (rowid, name, canonical_path, ext)
    VALUES (new.rowid, new.name, new.canonical_path, new.ext);
END;

INSERT INTO filra_files_fts (rowid, name, canonical_path, ext)
SELECT rowid, name, canonical_path, ext FROM filra_files;
