-- Calendars beside the local one: published calendars the user subscribed to by their address
-- (read only, refreshed on a period) and the calendars of CalDAV accounts (synchronised both
-- ways). An event of the local calendar has no calendar_id; one of these calendars' events names
-- its calendar. A CalDAV account's password is in the system's credential store, never here.
CREATE TABLE dayra_dav_accounts (
    id BLOB PRIMARY KEY,
    tenant_id BLOB NOT NULL,
    server_url TEXT NOT NULL,
    username TEXT NOT NULL,
    display_name TEXT NOT NULL,
    principal_url TEXT,
    home_set_url TEXT,
    user_addresses TEXT,                    -- JSON array of the account's calendar addresses
    sync_minutes INTEGER NOT NULL DEFAULT 15 CHECK (sync_minutes >= 1),
    last_sync_at INTEGER,
    last_error TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_dayra_dav_accounts_tenant ON dayra_dav_accounts (tenant_id);

CREATE TABLE dayra_calendars (
    id BLOB PRIMARY KEY,
    tenant_id BLOB NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('subscription', 'caldav')),
    name TEXT NOT NULL,
    color_hex TEXT,
    url TEXT NOT NULL,                      -- the published file, or the CalDAV collection
    account_id BLOB REFERENCES dayra_dav_accounts (id) ON DELETE CASCADE,
    refresh_minutes INTEGER NOT NULL DEFAULT 360 CHECK (refresh_minutes >= 5),
    reminders INTEGER NOT NULL DEFAULT 0 CHECK (reminders IN (0, 1)),
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    components TEXT NOT NULL DEFAULT 'VEVENT',
    etag TEXT,
    last_modified TEXT,
    ctag TEXT,
    sync_token TEXT,
    last_refresh_at INTEGER,
    last_success_at INTEGER,
    last_error TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_dayra_calendars_tenant ON dayra_calendars (tenant_id, kind);

-- The zone floating times are read in (none: the system's), per tenant.
CREATE TABLE dayra_settings (
    tenant_id BLOB PRIMARY KEY,
    time_zone TEXT
);

-- calendar_id: the calendar the event belongs to (null: the local one). floating: its times are
-- the user's wall-clock times (an iCalendar floating time), kept in tzid's zone until the user's
-- zone changes. attendees, organizer: JSON of the invitation's people. dav_href, dav_etag: the
-- event's resource on its CalDAV server and the version last seen there; dav_state 'dirty' when a
-- local change waits to be sent, 'deleted' when its deletion does.
ALTER TABLE dayra_events ADD COLUMN calendar_id BLOB;
ALTER TABLE dayra_events ADD COLUMN floating INTEGER NOT NULL DEFAULT 0;
ALTER TABLE dayra_events ADD COLUMN attendees TEXT;
ALTER TABLE dayra_events ADD COLUMN organizer TEXT;
ALTER TABLE dayra_events ADD COLUMN dav_href TEXT;
ALTER TABLE dayra_events ADD COLUMN dav_etag TEXT;
ALTER TABLE dayra_events ADD COLUMN dav_state TEXT;

CREATE INDEX idx_dayra_events_tenant_calendar ON dayra_events (tenant_id, calendar_id) WHERE calendar_id IS NOT NULL;
CREATE INDEX idx_dayra_events_tenant_floating ON dayra_events (tenant_id) WHERE floating = 1 AND deleted_at IS NULL;
CREATE INDEX idx_dayra_events_tenant_dav_state ON dayra_events (tenant_id, calendar_id)
    WHERE dav_state IS NOT NULL;
