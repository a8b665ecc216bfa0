-- Full-text index over the cells' contents (what was typed and what is shown), accents and letter
-- case aside. Kept in step by triggers, so that every write path (edits, pastes, imports,
-- duplication, a deleted spreadsheet's cascade) keeps it right. The update trigger names the two
-- indexed columns only: inserting or deleting rows and columns moves cells (their row and col
-- change, their rowid does not) without touching the index; the hit's place is read from the cell
-- itself. Cells without text are not indexed. Filled from the existing cells.
CREATE VIRTUAL TABLE celva_cells_fts USING fts5(
    value,
    formatted_value,
    content = 'celva_cells',
    content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER celva_cells_fts_after_insert AFTER INSERT ON celva_cells
WHEN new.value IS NOT NULL OR new.formatted_value IS NOT NULL BEGIN
    INSERT INTO celva_cells_fts (rowid, value, formatted_value) VALUES (new.rowid, new.value, new.formatted_value);
END;

CREATE TRIGGER celva_cells_fts_after_update AFTER UPDATE OF value, formatted_value ON celva_cells BEGIN
    INSERT INTO celva_cells_fts (celva_cells_fts, rowid, value, formatted_value)
    SELECT 'delete', old.rowid, old.value, old.formatted_value
    WHERE old.value IS NOT NULL OR old.formatted_value IS NOT NULL;
    INSERT INTO celva_cells_fts (rowid, value, formatted_value)
    SELECT new.rowid, new.value, new.formatted_value WHERE new.value IS NOT NULL OR new.formatted_value IS NOT NULL;
END;

CREATE TRIGGER celva_cells_fts_after_delete AFTER DELETE ON celva_cells
WHEN old.value IS NOT NULL OR old.formatted_value IS NOT NULL BEGIN
    INSERT INTO celva_cells_fts (celva_cells_fts, rowid, value, formatted_value)
    VALUES ('delete', old.rowid, old.value, old.formatted_value);
END;

INSERT INTO celva_cells_fts (rowid, value, formatted_value)
SELECT rowid, value, formatted_value FROM celva_cells WHERE value IS NOT NULL OR formatted_value IS NOT NULL;
