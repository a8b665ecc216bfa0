// A folder's messages grouped by conversation, newest first, with the search over the local copy
// (and, on demand, on the server).

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { MailItem } from "../../core/records";
import { Busy, ErrorLine, InfoLine } from "../../app/ui";
import { FolderFileActions, FolderFileState } from "./FolderFiles";
import { mailStore, FLAG_FLAGGED, FLAG_SEEN, threadsOf } from "./store";
import { decodeHeader, mailDate } from "./words";

function Row({ m, nested }: { m: MailItem; nested?: boolean }) {
  const mail = mailStore();
  const sel = mail.opened.value?.item.id === m.id;
  const unread = (m.flags & FLAG_SEEN) === 0;
  return (
    <li class={`${sel ? "sel" : ""} ${unread ? "unread" : ""} ${nested ? "nested" : ""}`}>
      <button type="button" class="mail-item" onClick={() => void mail.open(m)}>
        <span class="mail-item-head">
          <strong>{decodeHeader(m.fromName) || m.fromEmail}</strong>
          <span class="muted small">
            {(m.flags & FLAG_FLAGGED) !== 0 && "★ "}
            {m.hasAttachments && `${t.mail.attachmentMark} `}
            {mailDate(m.date)}
          </span>
        </span>
        <span class="mail-subject">{decodeHeader(m.subject) || t.mail.noSubject}</span>
        {m.snippet && <span class="muted small mail-snippet">{m.snippet}</span>}
      </button>
    </li>
  );
}

export function MessageList() {
  const mail = mailStore();
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const f = mail.folder.value;
  const hits = mail.searchHits.value;
  const reach = mail.searchReach.value;
  const threads = threadsOf(hits ?? mail.items.value);
  return (
    <section class="mail-list">
      <div class="row">
        <h2>{f ? (t.mail.folderNames[f.specialUse] ?? f.displayName) : t.mail.inbox}</h2>
        {mail.current.value && (
          <>
            <button
              type="button"
              class="ghost"
              id="mail-refresh"
              disabled={mail.busy.value !== null}
              onClick={() => void mail.syncFolder()}
            >
              {t.mail.sync}
            </button>
            <button
              type="button"
              class="ghost"
              id="mail-offline"
              disabled={mail.busy.value !== null || !f}
              onClick={() => void mail.keepOffline()}
            >
              {t.mail.keepOffline}
            </button>
            <FolderFileActions />
            <button type="button" id="mail-compose" onClick={() => void mail.newDraft()}>
              {t.mail.compose}
            </button>
          </>
        )}
      </div>
      {mail.current.value && (
        <form
          class="row mail-search"
          onSubmit={(e) => {
            e.preventDefault();
            void mail.search(false);
          }}
        >
          <input
            type="search"
            id="mail-search"
            placeholder={t.mail.searchHint}
            value={mail.searchText.value}
            onInput={(e) => (mail.searchText.value = (e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit" class="ghost">
            {t.mail.searchHere}
          </button>
          <button type="button" class="ghost" onClick={() => void mail.search(true)}>
            {t.mail.searchServer}
          </button>
        </form>
      )}
      {mail.busy.value && <Busy>{mail.busy.value}</Busy>}
      <ErrorLine error={mail.error.value} />
      <InfoLine info={mail.info.value} />
      {mail.current.value && <FolderFileState />}
      {hits && (
        <p class="muted small">
          {t.mail.results(hits.length)}{" "}
          <button type="button" class="linkish" onClick={() => (mail.searchHits.value = null)}>
            {t.mail.clearSearch}
          </button>
        </p>
      )}
      {hits && reach && reach.withoutBody > 0 && (
        <p class="muted small" id="mail-search-reach">
          {t.mail.searchNotAll(reach.withoutBody)}{" "}
          {f && (
            <button
              type="button"
              class="linkish"
              id="mail-search-server-too"
              onClick={() => void mail.searchServerToo()}
            >
              {t.mail.searchServerToo}
            </button>
          )}
        </p>
      )}
      {f && !mail.busy.value && threads.length === 0 && <p class="muted">{t.mail.noMessage}</p>}
      <ul class="mail-messages" id="mail-messages">
        {threads.map((th) =>
          th.items.length === 1 ? (
            <Row key={th.id} m={th.items[0]!} />
          ) : (
            <li key={th.id} class="mail-thread">
              <button
                type="button"
                class="linkish small"
                onClick={() => setOpen((o) => ({ ...o, [th.id]: !o[th.id] }))}
              >
                {open[th.id] ? "▾" : "▸"} {t.mail.threadCount(th.items.length)}
              </button>
              <ul>
                <Row m={th.items[0]!} />
                {open[th.id] && th.items.slice(1).map((m) => <Row key={m.id} m={m} nested />)}
              </ul>
            </li>
          ),
        )}
      </ul>
    </section>
  );
}
