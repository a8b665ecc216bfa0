-- Full-text index over folder paths. The tokenizer splits a path at its separators, so a word of
-- a folder's name is found wherever the folder lies. Filled from the folders already there.
CREATE VIRTUAL TABLE filra_folders_fts USING fts5(
    canonical_path,
    content = 'filra_folders',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER filra_folders_fts_after_insert AFTER INSERT ON filra_folders BEGIN
    INSERT INTO filra_folders_fts (rowid, canonical_path) VALUES (new.rowid, new.canonical_path);
END;

CREATE TRIGGER filra_folders_fts_after_delete AFTER DELETE ON filra_folders BEGIN
    INSERT INTO filra_folders_fts (filra_folders_fts, rowid, canonical_path)
    VALUES ('delete', old.rowid, old.canonical_path);
END;

CREATE TRIGGER filra_folders_fts_after_update AFTER UPDATE ON filra_folders BEGIN
    INSERT INTO filra_folders_fts (filra_folders_fts, rowid, canonical_path)
    VALUES ('delete', old.rowid, old.canonical_path);
    INSERT INTO filra_folders_fts (rowid, canonical_path) VALUES (new.rowid, new.canonical_path);
END;

INSERT INTO filra_folders_fts (rowid, canonical_path) SELECT rowid, canonical_path FROM filra_folders;
