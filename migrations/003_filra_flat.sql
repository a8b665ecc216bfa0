-- Default settings of the flat file view: the path segments and extensions it leaves out, and
-- the columns it shows.
INSERT OR IGNORE INTO filra_settings (key, value_json, updated_at) VALUES (
    'flat_view_excluded_patterns',
    '{"dir_segments":["Windows","Program Files","Program Files (x86)","ProgramData","AppData","$RECYCLE.BIN","System Volume Information","node_modules",".git","target",".cache",".next",".turbo",".pnpm-store","dist","build"],"file_extensions":["dll","sys","tmp","cache","lock","pdb","log"]}',
    CAST(strftime('%s', 'now') AS INTEGER) * 1000
);

INSERT OR IGNORE INTO filra_settings (key, value_json, updated_at) VALUES (
    'flat_view_columns',
    '["name","path","modified","size","type"]',
    CAST(strftime('%s', 'now') AS INTEGER) * 1000
);
