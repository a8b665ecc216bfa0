-- An event's own time zone (an IANA name: its series repeats in that zone's wall-clock time), the
-- UID it came with from a file (a second import of the file updates it), and what makes a row
-- one moved or changed occurrence of a series: the series' id and the start the occurrence had
-- in it. Such a row replaces that occurrence wherever the series is listed.
ALTER TABLE dayra_events ADD COLUMN tzid TEXT;
ALTER TABLE dayra_events ADD COLUMN source_uid TEXT;
ALTER TABLE dayra_events ADD COLUMN series_id BLOB;
ALTER TABLE dayra_events ADD COLUMN original_starts_at INTEGER;

CREATE INDEX idx_dayra_events_tenant_series ON dayra_events (tenant_id, series_id, original_starts_at)
    WHERE series_id IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX idx_dayra_events_tenant_source_uid ON dayra_events (tenant_id, source_uid)
    WHERE source_uid IS NOT NULL AND deleted_at IS NULL;

-- The window used to keep an event's zone in its metadata ("timezone"): it becomes the event's.
UPDATE dayra_events SET tzid = json_extract(metadata, '$.timezone')
    WHERE metadata IS NOT NULL AND json_valid(metadata) AND json_type(metadata) = 'object'
      AND json_type(metadata, '$.timezone') = 'text' AND all_day = 0;
