// A message open: who wrote it to whom, its actions (a draft taken up again, reply, reply to all,
// forward, flag, move, delete), its text, or its HTML made inert by DOMPurify with the pictures
// from elsewhere blocked (the window's content policy loads none and runs no frame; its own
// pictures come in it from the core), and its attachments, each saved where the user chooses
// (one too large for the application is said so, and stays on the server).

import { t } from "../../core/i18n";
import type { MailAddress } from "../../core/records";
import { mailStore, FLAG_FLAGGED, FLAG_SEEN } from "./store";
import { sanitizeMail } from "./sanitize";
import { transferStore } from "./transfer";
import { decodeHeader } from "./words";

function people(list: MailAddress[]): string {
  return list.map((a) => (a.name ? `${decodeHeader(a.name)} <${a.email}>` : a.email)).join(", ");
}

function size(n: number): string {
  return n < 1024 ? `${n} o` : n < 1024 * 1024 ? `${Math.round(n / 1024)} Ko` : `${(n / 1048576).toFixed(1)} Mo`;
}

export function MessageView() {
  const transfer = transferStore();
  const mail = mailStore();
  const m = mail.opened.value;
  if (!m) return <p class="muted pick">{t.mail.pickMessage}</p>;
  const it = m.item;
  const safe = m.html ? sanitizeMail(m.html) : null;
  const others = mail.folders.value.filter((f) => f.id !== it.folderId);
  const files = m.attachments.filter((a) => !a.inline || !m.html);
  const draft = mail.folders.value.some((f) => f.id === it.folderId && f.specialUse === "drafts");
  return (
    <article class="mail-message" id="mail-message">
      <div class="row mail-actions">
        {draft && (
          <button type="button" id="mail-resume-draft" onClick={() => void mail.resumeDraft()}>
            {t.mail.resumeDraft}
          </button>
        )}
        <button type="button" id="mail-reply" onClick={() => void mail.answer("reply")}>
          {t.mail.reply}
        </button>
        <button type="button" class="ghost" id="mail-reply-all" onClick={() => void mail.answer("replyAll")}>
          {t.mail.replyAll}
        </button>
        <button type="button" class="ghost" id="mail-forward" onClick={() => void mail.answer("forward")}>
          {t.mail.forward}
        </button>
        <button type="button" class="ghost" onClick={() => void mail.toggleFlag(it, FLAG_FLAGGED)}>
          {(it.flags & FLAG_FLAGGED) !== 0 ? t.mail.unflag : t.mail.flag}
        </button>
        <button type="button" class="ghost" onClick={() => void mail.toggleFlag(it, FLAG_SEEN)}>
          {(it.flags & FLAG_SEEN) !== 0 ? t.mail.markUnread : t.mail.markRead}
        </button>
        <select
          aria-label={t.mail.moveTo}
          value=""
          onChange={(e) => {
            const target = others.find((f) => f.id === (e.currentTarget as HTMLSelectElement).value);
            if (target) void mail.moveTo(it, target);
          }}
        >
          <option value="">{t.mail.moveTo}</option>
          {others.map((f) => (
            <option key={f.id} value={f.id}>
              {t.mail.folderNames[f.specialUse] ?? f.displayName}
            </option>
          ))}
        </select>
        <button type="button" class="ghost" id="mail-save-eml" onClick={() => void transfer.saveEml(it.id)}>
          {t.mail.files.saveEml}
        </button>
        <button type="button" class="ghost danger-text" id="mail-delete" onClick={() => void mail.remove(it)}>
          {t.mail.delete}
        </button>
      </div>
      <h2>{decodeHeader(it.subject) || t.mail.noSubject}</h2>
      <p class="muted">
        {t.mail.fromLabel}&nbsp;: {t.mail.from(decodeHeader(it.fromName), it.fromEmail)}
        {it.date ? ` — ${new Date(it.date).toLocaleString("fr-FR", { dateStyle: "long", timeStyle: "short" })}` : ""}
      </p>
      {it.to.length > 0 && (
        <p class="muted small">
          {t.mail.to}&nbsp;: {people(it.to)}
        </p>
      )}
      {m.cc.length > 0 && (
        <p class="muted small">
          {t.mail.cc}&nbsp;: {people(m.cc)}
        </p>
      )}
      {safe ? (
        <>
          {safe.blockedImages > 0 && (
            <p class="warn" id="mail-images-blocked">
              {t.mail.blocked(safe.blockedImages)}
            </p>
          )}
          <div class="mail-html" id="mail-html" dangerouslySetInnerHTML={{ __html: safe.html }} />
        </>
      ) : (
        <pre class="mail-text">{m.text}</pre>
      )}
      {files.length > 0 && (
        <div class="mail-attachments" id="mail-attachments">
          <h3>{t.mail.attachments}</h3>
          <ul>
            {files.map((a) => (
              <li key={a.index}>
                <span>
                  {a.name || a.contentType} <span class="muted small">({size(a.size)})</span>
                </span>{" "}
                {a.tooLarge ? (
                  <span class="muted small">{t.mail.attachment_too_large}</span>
                ) : (
                  <button type="button" class="ghost small" onClick={() => void mail.saveAttachment(a.index)}>
                    {t.mail.save_attachment}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </article>
  );
}
