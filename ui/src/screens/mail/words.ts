// What the mail screen shows for the server's texts: subjects as people wrote them (the server
// hands the envelope's encoded words over untouched), dates in French, and every failure of the
// mail commands in words the user can act on.

import { CoreError } from "../../core/errors";
import { userMessage } from "../../core/errors";
import { t } from "../../core/i18n";

const ENCODED_WORD = /=\?([^?\s]+)\?([bBqQ])\?([^?\s]*)\?=/g;

function bytesOfQ(text: string): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === "_") out.push(0x20);
    else if (c === "=" && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 1, i + 3))) {
      out.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else out.push(c.charCodeAt(0) & 0xff);
  }
  return Uint8Array.from(out);
}

function bytesOfB(text: string): Uint8Array | null {
  try {
    const bin = atob(text);
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function decodeOne(charset: string, enc: string, text: string): string | null {
  const bytes = enc.toUpperCase() === "Q" ? bytesOfQ(text) : bytesOfB(text);
  if (!bytes) return null;
  // RFC 2231 lets a language follow the charset: UTF-8*fr.
  const cs = charset.split("*")[0]!;
  try {
    return new TextDecoder(cs).decode(bytes);
  } catch {
    return null;
  }
}

/** A header text with its RFC 2047 encoded words decoded; a word that cannot be decoded stays as sent. */
export function decodeHeader(raw: string): string {
  // White space between two encoded words belongs to neither.
  const joined = raw.replace(/(\?=)\s+(?==\?)/g, "$1");
  return joined.replace(
    ENCODED_WORD,
    (whole, cs: string, enc: string, text: string) => decodeOne(cs, enc, text) ?? whole,
  );
}

/** The date of a message in the list: the time today, the day otherwise; nothing for an unknown date. */
export function mailDate(ms: number, now: Date = new Date()): string {
  if (!ms) return "";
  const d = new Date(ms);
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (sameDay) return d.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
  return d.toLocaleDateString("fr-FR", {
    day: "numeric",
    month: "short",
    year: d.getFullYear() === now.getFullYear() ? undefined : "numeric",
  });
}

/** A failure of a mail command in the user's words. */
export function mailError(e: unknown): string {
  if (!(e instanceof CoreError)) return userMessage(e);
  return failureWords(e.kind, e.detail) ?? userMessage(e);
}

/** A failure the core described by its kind and text (a settings test's outcome); null when the
 *  kind has no words of its own. */
export function failureWords(kind: string, detail: string): string | null {
  const w = t.mail.errors;
  switch (kind) {
    case "SignIn":
      return w.signIn;
    case "Imap":
      if (detail.startsWith("token endpoint: ")) return w.tokenEndpoint;
      if (detail.startsWith("STARTTLS: ")) return w.starttls;
      if (detail.startsWith("login: ")) return w.login;
      if (/certificate|handshake|tls|ssl/i.test(detail)) return w.imapTls;
      if (/resolve|refused|unreachable|connection|timed out|network/i.test(detail)) return w.imapUnreachable;
      return w.imap;
    case "Smtp":
      // Cut after the message's final "." was written: said apart, so that nobody sends it twice blindly.
      if (detail.startsWith("may have been sent: ")) return w.maybeSent;
      if (/STARTTLS/.test(detail)) return w.starttls;
      if (detail.startsWith("to: ") || detail.startsWith("cc: ") || detail.startsWith("bcc: ")) return w.to;
      if (detail.startsWith("from: ")) return w.from;
      if (/authentication|auth|535|credentials/i.test(detail)) return w.smtpAuth;
      if (/certificate|handshake|tls|ssl/i.test(detail)) return w.smtpTls;
      return w.smtp;
    case "Keyring":
      return w.keyring;
    case "NotFound":
      return detail === "compte" ? w.account : w.gone;
    case "InvalidInput":
      return signInWords(detail) ?? (detail === "email vide" ? w.emptyEmail : w.invalid(detail));
    default:
      return null;
  }
}

/** A sign-in's failure (InvalidInput texts of the OAuth2 commands); null for another text. */
function signInWords(detail: string): string | null {
  const w = t.mail.errors;
  if (detail === "connexion annulée") return w.signInCancelled;
  if (detail.startsWith("connexion refusée")) return w.signInRefused;
  if (detail === "fournisseur sans identifiant client") return w.noClientId;
  if (detail === "adresse du fournisseur refusée") return w.issuerRefused;
  if (detail === "document de découverte introuvable") return w.discovery;
  if (detail === "identifiant client vide") return w.clientIdEmpty;
  return null;
}
