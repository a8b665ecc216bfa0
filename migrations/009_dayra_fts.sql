-- Full-text index over events (title, description, location). Soft-deleted events stay in the
-- index (an update re-indexes every column); searches filter on deleted_at IS NULL. Filled from
-- the live events.
CREATE VIRTUAL TABLE dayra_events_fts USING fts5(
    title,
    description,
    location,
    content = 'dayra_events',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER dayra_events_fts_after_insert AFTER INSERT ON dayra_events BEGIN
    INSERT INTO dayra_events_fts (rowid, title, description, location)
    VALUES (new.rowid, new.title, new.description, new.location);
END;

CREATE TRIGGER dayra_events_fts_after_delete AFTER DELETE ON dayra_events BEGIN
    INSERT INTO dayra_events_fts (dayra_events_fts, rowid, title, description, location)
    VALUES ('delete', old.rowid, old.title, old.description, old.location);
END;

CREATE TRIGGER dayra_events_fts_after_update AFTER UPDATE ON dayra_events BEGIN
    INSERT INTO dayra_events_fts (dayra_events_fts, rowid, title, description, location)
    VALUES ('delete', old.rowid, old.title, old.description, old.location);
    INSERT INTO dayra_events_fts (rowid, title, description, location)
    VALUES (new.rowid, new.title, new.description, new.location);
END;

INSERT INTO dayra_events_fts (rowid, title, description, location)
SELECT rowid, title, description, location FROM dayra_events WHERE deleted_at IS NULL;
