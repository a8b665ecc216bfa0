-- Where a sheet's rows and columns are, once rows or columns were inserted or deleted: cells and
-- formats keep the row and column keys they were written with, and the layout of each axis maps
-- the positions the user sees to those keys (extents of consecutive positions over consecutive
-- keys, stored as little-endian 64-bit triples: first position, count, first key). No row for an
-- axis is the identity, which every sheet written before this table still is. One row per axis,
-- so that a change of layout is one value, never a mix of two.
CREATE TABLE celva_sheet_layouts (
    sheet_id   TEXT NOT NULL REFERENCES celva_sheets (id) ON DELETE CASCADE,
    tenant_id  TEXT NOT NULL,
    axis       TEXT NOT NULL CHECK (axis IN ('row', 'col')),
    extents    BLOB NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (sheet_id, axis)
) STRICT;

CREATE INDEX idx_celva_sheet_layouts_tenant ON celva_sheet_layouts (tenant_id);
