-- Whether a message's has_attachments was read from its structure (the server's BODYSTRUCTURE at
-- sync, or its parts once its body is here) rather than guessed from its Content-Type. Messages
-- synchronised before are told by the next synchronisations of their folder, a batch at a time.
ALTER TABLE postel_messages ADD COLUMN structure_seen INTEGER NOT NULL DEFAULT 0 CHECK (structure_seen IN (0, 1));
UPDATE postel_messages SET structure_seen = 1 WHERE body_local = 1;
