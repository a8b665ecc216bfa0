-- Tasks are soft-deleted from now on: a tombstone column on actions, sources and tags, and
-- indexes on the live rows. No row is rewritten.
ALTER TABLE actions ADD COLUMN deleted_at INTEGER;
ALTER TABLE action_sources ADD COLUMN deleted_at INTEGER;
ALTER TABLE action_tags ADD COLUMN deleted_at INTEGER;

CREATE INDEX idx_actions_tenant_active ON actions (tenant_id, updated_at DESC) WHERE deleted_at IS NULL;
CREATE INDEX idx_action_sources_active ON action_sources (action_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_action_tags_active ON action_tags (action_id) WHERE deleted_at IS NULL;
