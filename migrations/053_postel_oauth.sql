-- How an account logs in: with its password ('password'), or with an OAuth2 access token
-- ('oauth2', SASL XOAUTH2) that its credential-store entry keeps with the refresh token. `oauth`
-- holds what a refresh needs and nothing secret: the provider's issuer and token endpoint, the
-- client id and the scopes (a JSON object; '' for a password account). Accounts saved before log
-- in with their password, as they always did.
ALTER TABLE postel_accounts ADD COLUMN auth TEXT NOT NULL DEFAULT 'password' CHECK (auth IN ('password', 'oauth2'));
ALTER TABLE postel_accounts ADD COLUMN oauth TEXT NOT NULL DEFAULT '';
