-- Provenance stamp: the installation that last wrote a row (32 lower-case hex digits). Rows
-- written before this migration keep NULL; nothing fills them in.
ALTER TABLE scribo_documents ADD COLUMN device_id TEXT;
ALTER TABLE scribo_entities ADD COLUMN device_id TEXT;
ALTER TABLE scribo_entity_facts ADD COLUMN device_id TEXT;
ALTER TABLE scribo_narrative_time ADD COLUMN device_id TEXT;
ALTER TABLE nuvra_notes ADD COLUMN device_id TEXT;
ALTER TABLE nuvra_bridges ADD COLUMN device_id TEXT;
ALTER TABLE nuvra_note_tags ADD COLUMN device_id TEXT;
ALTER TABLE nuvra_note_aliases ADD COLUMN device_id TEXT;
ALTER TABLE actions ADD COLUMN device_id TEXT;
ALTER TABLE action_sources ADD COLUMN device_id TEXT;
ALTER TABLE dayra_events ADD COLUMN device_id TEXT;
