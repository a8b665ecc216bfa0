-- The signature of a mail account, put under what it writes: formatted (HTML, '' for none) and as
-- text. Accounts saved before have none.
ALTER TABLE postel_accounts ADD COLUMN signature_text TEXT NOT NULL DEFAULT '';
ALTER TABLE postel_accounts ADD COLUMN signature_html TEXT NOT NULL DEFAULT '';
