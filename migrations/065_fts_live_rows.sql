-- The full-text indexes of notes, documents and tasks hold the live rows only, but read their
-- contents from the whole table, deleted rows included: the index and its contents disagreed as
-- soon as a row was deleted, and the integrity check that a restored backup runs on each index
-- found it broken and wrote it again at every restore. Each index now reads its contents through
-- a view of the live rows, as the cells' index does; what it holds, its ranking and its snippets
-- are those of before. The triggers that keep the indexes are unchanged (they name the index, not
-- its contents). Filled from the live rows.
DROP TABLE nuvra_notes_fts;
DROP TABLE scribo_documents_fts;
DROP TABLE actions_fts;

CREATE VIEW nuvra_notes_fts_text AS
SELECT rowid AS note_rowid, title, content_text FROM nuvra_notes WHERE deleted_at IS NULL;

CREATE VIEW scribo_documents_fts_text AS
SELECT rowid AS document_rowid, title, content_text FROM scribo_documents WHERE deleted_at IS NULL;

CREATE VIEW actions_fts_text AS
SELECT rowid AS action_rowid, title, description FROM actions WHERE deleted_at IS NULL;

CREATE VIRTUAL TABLE nuvra_notes_fts USING fts5(
    title,
    content_text,
    content = 'nuvra_notes_fts_text',
    content_rowid = 'note_rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE VIRTUAL TABLE scribo_documents_fts USING fts5(
    title,
    content_text,
    content = 'scribo_documents_fts_text',
    content_rowid = 'document_rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE VIRTUAL TABLE actions_fts USING fts5(
    title,
    description,
    content = 'actions_fts_text',
    content_rowid = 'action_rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);

INSERT INTO nuvra_notes_fts (rowid, title, content_text)
SELECT note_rowid, title, content_text FROM nuvra_notes_fts_text;

INSERT INTO scribo_documents_fts (rowid, title, content_text)
SELECT document_rowid, title, content_text FROM scribo_documents_fts_text;

INSERT INTO actions_fts (rowid, title, description)
SELECT action_rowid, title, description FROM actions_fts_text;
