-- The notes saved before the core made their plain-text copy itself: few, and found at once when
-- a search gives them their copy.
CREATE INDEX idx_nuvra_notes_without_text ON nuvra_notes (tenant_id) WHERE content_text IS NULL;
