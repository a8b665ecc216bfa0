-- Several sheets per spreadsheet: a palette colour per tab, the sheet shown last (a dangling or
-- NULL value means the first sheet), and an index on the tab order.
ALTER TABLE celva_sheets ADD COLUMN color_id INTEGER DEFAULT NULL;
ALTER TABLE celva_spreadsheets ADD COLUMN active_sheet_id TEXT DEFAULT NULL;

CREATE INDEX idx_celva_sheets_spreadsheet_order ON celva_sheets (spreadsheet_id, order_index);
