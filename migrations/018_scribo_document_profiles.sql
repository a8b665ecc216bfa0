-- Writing profiles switched on for a document; several per document, each at most once.
-- Switching a profile off deletes its row.
CREATE TABLE scribo_document_profiles (
    document_id  TEXT NOT NULL REFERENCES scribo_documents (id) ON DELETE CASCADE,
    profile_id   TEXT NOT NULL CHECK (profile_id IN ('romancier', 'influenceur', 'academique')),
    activated_at INTEGER NOT NULL,
    PRIMARY KEY (document_id, profile_id)
) STRICT;

CREATE INDEX idx_scribo_doc_profiles_doc ON scribo_document_profiles (document_id);
