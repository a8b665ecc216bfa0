-- The full-text index of cells leaves formulas' text out: what a formula shows is what a search
-- should find, and its text (references, function names) changes wholesale when rows or columns
-- are inserted or deleted above it, which re-indexed every formula behind the change. The index
-- now reads its contents through a view giving each cell's indexed text (a formula's typed text
-- is none), so that the index and its contents agree, the integrity check included; the update
-- trigger does nothing when the indexed text stays the same (a formula rewritten, a cell moved).
DROP TRIGGER celva_cells_fts_after_insert;
DROP TRIGGER celva_cells_fts_after_update;
DROP TRIGGER celva_cells_fts_after_delete;
DROP TABLE celva_cells_fts;

CREATE VIEW celva_cells_fts_text AS
SELECT rowid AS cell_rowid, CASE WHEN data_type = 'formula' THEN NULL ELSE value END AS value, formatted_value
FROM celva_cells
WHERE (data_type <> 'formula' AND value IS NOT NULL) OR formatted_value IS NOT NULL;

CREATE VIRTUAL TABLE celva_cells_fts USING fts5(
    value,
    formatted_value,
    content = 'celva_cells_fts_text',
    content_rowid = 'cell_rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER celva_cells_fts_after_insert AFTER INSERT ON celva_cells
WHEN (new.data_type <> 'formula' AND new.value IS NOT NULL) OR new.formatted_value IS NOT NULL BEGIN
    INSERT INTO celva_cells_fts (rowid, value, formatted_value)
    VALUES (new.rowid, CASE WHEN new.data_type = 'formula' THEN NULL ELSE new.value END, new.formatted_value);
END;

CREATE TRIGGER celva_cells_fts_after_update AFTER UPDATE OF value, formatted_value, data_type ON celva_cells
WHEN (CASE WHEN old.data_type = 'formula' THEN NULL ELSE old.value END)
         IS NOT (CASE WHEN new.data_type = 'formula' THEN NULL ELSE new.value END)
    OR old.formatted_value IS NOT new.formatted_value BEGIN
    INSERT INTO celva_cells_fts (celva_cells_fts, rowid, value, formatted_value)
    SELECT 'delete', old.rowid, CASE WHEN old.data_type = 'formula' THEN NULL ELSE old.value END, old.formatted_value
    WHERE (old.data_type <> 'formula' AND old.value IS NOT NULL) OR old.formatted_value IS NOT NULL;
    INSERT INTO celva_cells_fts (rowid, value, formatted_value)
    SELECT new.rowid, CASE WHEN new.data_type = 'formula' THEN NULL ELSE new.value END, new.formatted_value
    WHERE (new.data_type <> 'formula' AND new.value IS NOT NULL) OR new.formatted_value IS NOT NULL;
END;

CREATE TRIGGER celva_cells_fts_after_delete AFTER DELETE ON celva_cells
WHEN (old.data_type <> 'formula' AND old.value IS NOT NULL) OR old.formatted_value IS NOT NULL BEGIN
    INSERT INTO celva_cells_fts (celva_cells_fts, rowid, value, formatted_value)
    VALUES ('delete', old.rowid, CASE WHEN old.data_type = 'formula' THEN NULL ELSE old.value END, old.formatted_value);
END;

INSERT INTO celva_cells_fts (rowid, value, formatted_value)
SELECT cell_rowid, value, formatted_value FROM celva_cells_fts_text;
