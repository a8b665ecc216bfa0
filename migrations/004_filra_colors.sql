-- The folder palette gets one colour per theme (light, dark, night) and its eight entries.
-- Folder colours set before refer to the old table and are cleared first. Folders can inherit
-- the colour of their nearest coloured ancestor.
UPDATE filra_folders SET color_id = NULL;

DROP TABLE filra_folder_colors;

CREATE TABLE filra_folder_colors (
    id         INTEGER PRIMARY KEY,
    name       TEXT NOT NULL UNIQUE,
    hex_clair  TEXT NOT NULL,
    hex_sombre TEXT NOT NULL,
    hex_nuit   TEXT NOT NULL
);

INSERT INTO filra_folder_colors (id, name, hex_clair, hex_sombre, hex_nuit) VALUES
    (1, 'red',    '#dc2626', '#ef4444', '#f87171'),
    (2, 'orange', '#ea580c', '#fb923c', '#fdba74'),
    (3, 'amber',  '#d97706', '#f59e0b', '#fcd34d'),
    (4, 'green',  '#15803d', '#22c55e', '#86efac'),
    (5, 'teal',   '#0f766e', '#14b8a6', '#5eead4'),
    (6, 'blue',   '#1d4ed8', '#3b82f6', '#93c5fd'),
    (7, 'indigo', '#4338ca', '#6366f1', '#a5b4fc'),
    (8, 'rose',   '#be185d', '#ec4899', '#f9a8d4');

ALTER TABLE filra_folders ADD COLUMN inherit_from_parent INTEGER NOT NULL DEFAULT 0;
