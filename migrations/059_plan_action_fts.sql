-- Full-text index over tasks (title and description), accents and letter case aside. Live tasks
-- only (guarded on deleted_at), kept in step by triggers so that every write path (the screen,
-- iCalendar imports, repetitions, restores) keeps it right; the update trigger names its columns,
-- so a change of status, priority or due date re-indexes nothing. Filled from the live tasks.
CREATE VIRTUAL TABLE actions_fts USING fts5(
    title,
    description,
    content = 'actions',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER actions_fts_after_insert AFTER INSERT ON actions WHEN new.deleted_at IS NULL BEGIN
    INSERT INTO actions_fts (rowid, title, description) VALUES (new.rowid, new.title, new.description);
END;

CREATE TRIGGER actions_fts_after_update AFTER UPDATE OF title, description, deleted_at ON actions BEGIN
    INSERT INTO actions_fts (actions_fts, rowid, title, description)
    SELECT 'delete', old.rowid, old.title, old.description WHERE old.deleted_at IS NULL;
    INSERT INTO actions_fts (rowid, title, description)
    SELECT new.rowid, new.title, new.description WHERE new.deleted_at IS NULL;
END;

CREATE TRIGGER actions_fts_after_delete AFTER DELETE ON actions WHEN old.deleted_at IS NULL BEGIN
    INSERT INTO actions_fts (actions_fts, rowid, title, description)
    VALUES ('delete', old.rowid, old.title, old.description);
END;

INSERT INTO actions_fts (rowid, title, description)
SELECT rowid, title, description FROM actions WHERE deleted_at IS NULL;
