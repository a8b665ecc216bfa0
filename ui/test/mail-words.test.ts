// Subjects decoded as written, and the mail commands' failures in the user's words.

import { describe, expect, it } from "vitest";
import { CoreError } from "../src/core/errors";
import { t } from "../src/core/i18n";
import { decodeHeader, mailDate, mailError } from "../src/screens/mail/words";

describe("decodeHeader", () => {
  it.each([
    ["plain text stays", "Réunion", "Réunion"],
    ["Q with underscores and hex", "=?UTF-8?Q?R=C3=A9union_d'=C3=A9t=C3=A9?=", "Réunion d'été"],
    ["B in UTF-8", "=?utf-8?B?w4l0w6kgw6AgUXVpbXBlcg==?=", "Été à Quimper"],
    ["Latin-1", "=?ISO-8859-1?Q?Caf=E9?=", "Café"],
    ["space between two words dropped", "=?UTF-8?Q?Bon?= =?UTF-8?Q?jour?=", "Bonjour"],
    ["text around kept", "Re: =?UTF-8?Q?=C3=A9t=C3=A9?= 2026", "Re: été 2026"],
    ["unknown charset left as sent", "=?x-nope?Q?abc?=", "=?x-nope?Q?abc?="],
    ["broken base64 left as sent", "=?UTF-8?B?***?=", "=?UTF-8?B?***?="],
    ["language suffix", "=?UTF-8*fr?Q?=C3=A9?=", "é"],
  ])("%s", (_, raw, want) => expect(decodeHeader(raw)).toBe(want));
});

describe("mailDate", () => {
  const now = new Date(2026, 11, 18, 15, 0);
  it("shows nothing for an unknown date, the time for today and the day otherwise", () => {
    expect(mailDate(0, now)).toBe("");
    expect(mailDate(new Date(2026, 11, 18, 9, 5).getTime(), now)).toBe("09:05");
    expect(mailDate(new Date(2026, 2, 4, 9, 5).getTime(), now)).toMatch(/^4 mars?\.?$/);
    expect(mailDate(new Date(2024, 2, 4).getTime(), now)).toContain("2024");
  });
});

describe("mailError", () => {
  const w = t.mail.errors;
  it.each([
    ["Imap", "login: No Response: [AUTHENTICATIONFAILED] Authentication failed.", w.login],
    ["Imap", "error:0A000086:SSL routines::certificate verify failed", w.imapTls],
    ["Imap", "Connection refused (os error 111)", w.imapUnreachable],
    ["Imap", "could not resolve to any addresses", w.imapUnreachable],
    ["Imap", "Unable to parse status response", w.imap],
    ["Smtp", "to: more than one address", w.to],
    ["Smtp", "from: missing domain", w.from],
    ["Smtp", "No compatible authentication mechanism was found", w.smtpAuth],
    ["Smtp", "TLS handshake failed", w.smtpTls],
    ["Smtp", "550 mailbox unavailable", w.smtp],
    ["Smtp", "may have been sent: Connection Lost: operation timed out", w.maybeSent],
    ["Smtp", "may have been sent: Connection Lost", w.maybeSent],
    ["Keyring", "No such secret item", w.keyring],
    ["NotFound", "compte", w.account],
    ["InvalidInput", "email vide", w.emptyEmail],
    [
      "InvalidInput",
      "Le cœur refuse cette demande.",
      "Le message n'est pas valable\u00a0: Le cœur refuse cette demande.",
    ],
    ["InvalidInput", "pièce jointe trop grande", "Le message n'est pas valable\u00a0: pièce jointe trop grande."],
    ["SessionRequired", "", t.errors.SessionRequired],
    // OAuth2: a sign-in to do again, the provider unreachable, a sign-in that did not end well.
    ["SignIn", "invalid_grant", w.signIn],
    ["Imap", "token endpoint: HTTP 503 temporarily_unavailable", w.tokenEndpoint],
    ["InvalidInput", "connexion annulée", w.signInCancelled],
    ["InvalidInput", "connexion refusée : access_denied", w.signInRefused],
    ["InvalidInput", "fournisseur sans identifiant client", w.noClientId],
    ["InvalidInput", "adresse du fournisseur refusée", w.issuerRefused],
    ["InvalidInput", "document de découverte introuvable", w.discovery],
  ])("%s %s", (kind, detail, want) => {
    const said = mailError(new CoreError("cmd_postel_x", kind, detail));
    expect(said).toBe(want);
  });
});
