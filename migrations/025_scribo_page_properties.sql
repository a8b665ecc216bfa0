-- Page properties of a document (header, footer, page numbers) as JSON; NULL means none.
ALTER TABLE scribo_documents ADD COLUMN page_properties TEXT;
