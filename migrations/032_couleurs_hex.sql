-- Free colours: a hex colour beside the palette colour, preferred when set. Existing rows keep
-- NULL, so their palette colour still decides.
ALTER TABLE scribo_documents ADD COLUMN color_hex TEXT;
ALTER TABLE scribo_entities ADD COLUMN color_hex TEXT;
ALTER TABLE dayra_events ADD COLUMN color_hex TEXT;
ALTER TABLE nuvra_notes ADD COLUMN color_hex TEXT;
ALTER TABLE celva_sheets ADD COLUMN color_hex TEXT;
ALTER TABLE celva_cell_metadata ADD COLUMN color_hex TEXT;
ALTER TABLE celva_cell_metadata ADD COLUMN bg_color_hex TEXT;
