-- Tasks: actions (a project is an action with children, three levels at most), the artefacts an
-- action is anchored to, flat tags, and optional project data.
CREATE TABLE actions (
    id           TEXT NOT NULL PRIMARY KEY,
    tenant_id    TEXT NOT NULL,
    parent_id    TEXT REFERENCES actions (id) ON DELETE SET NULL,
    title        TEXT NOT NULL,
    description  TEXT,
    status       TEXT NOT NULL DEFAULT 'todo'
                 CHECK (status IN ('todo', 'in_progress', 'waiting', 'done', 'cancelled')),
    priority     TEXT NOT NULL DEFAULT 'medium' CHECK (priority IN ('critical', 'high', 'medium', 'low')),
    due_date     INTEGER,
    depth        INTEGER NOT NULL DEFAULT 0 CHECK (depth >= 0 AND depth <= 2),
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL,
    completed_at INTEGER
) STRICT;

CREATE INDEX idx_actions_tenant_status ON actions (tenant_id, status);
CREATE INDEX idx_actions_tenant_priority ON actions (tenant_id, priority);
CREATE INDEX idx_actions_parent ON actions (parent_id) WHERE parent_id IS NOT NULL;
CREATE INDEX idx_actions_due_date_pending ON actions (due_date) WHERE status NOT IN ('done', 'cancelled');

CREATE TABLE action_sources (
    action_id         TEXT NOT NULL REFERENCES actions (id) ON DELETE CASCADE,
    source_type       TEXT NOT NULL,
    source_id         TEXT NOT NULL,
    source_label      TEXT NOT NULL,
    source_deep_link  TEXT NOT NULL,
    source_removed_at INTEGER,
    is_primary        INTEGER NOT NULL DEFAULT 1 CHECK (is_primary IN (0, 1)),
    created_at        INTEGER NOT NULL,
    PRIMARY KEY (action_id, source_type, source_id)
) STRICT;

CREATE INDEX idx_action_sources_lookup ON action_sources (source_type, source_id);
CREATE INDEX idx_action_sources_action ON action_sources (action_id);

CREATE TABLE action_tags (
    action_id TEXT NOT NULL REFERENCES actions (id) ON DELETE CASCADE,
    tag       TEXT NOT NULL,
    PRIMARY KEY (action_id, tag)
) STRICT;

CREATE INDEX idx_action_tags_tag ON action_tags (tag);

CREATE TABLE project_metadata (
    action_id          TEXT NOT NULL PRIMARY KEY REFERENCES actions (id) ON DELETE CASCADE,
    owner_user_id      TEXT,
    project_start_date INTEGER,
    project_end_date   INTEGER,
    archived_at        INTEGER
) STRICT;
