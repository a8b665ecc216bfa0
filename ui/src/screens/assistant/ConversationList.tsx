// The kept conversations beside the one on screen: a new one, the search through their messages,
// and each one's rename and delete.

import { useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { ConversationSummary } from "../../core/records";
import { snippetParts } from "../../app/snippet";
import { chatStore } from "./chatStore";
import { focusBox } from "../../app/focus";

const A = t.assistant;

function Item(props: { c: ConversationSummary }) {
  const { currentId, openConversation, remove, rename, streaming } = chatStore();
  const { c } = props;
  const [mode, setMode] = useState<"show" | "rename" | "delete">("show");
  const [title, setTitle] = useState(c.title);
  const busy = !!streaming.value;
  if (mode === "rename") {
    return (
      <li class="ai-conv editing">
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void rename(c.id, title).then(() => setMode("show"));
          }}
        >
          <input
            type="text"
            class="ai-conv-title"
            aria-label={A.renameLabel}
            value={title}
            maxLength={120}
            {...focusBox}
            onInput={(e) => setTitle(e.currentTarget.value)}
          />
          <button type="submit" class="small" disabled={!title.trim()}>
            {A.confirm}
          </button>
          <button type="button" class="ghost small" onClick={() => setMode("show")}>
            {A.cancel}
          </button>
        </form>
      </li>
    );
  }
  return (
    <li class={`ai-conv${c.id === currentId.value ? " sel" : ""}`} data-id={c.id}>
      <button type="button" class="ai-conv-open" disabled={busy} onClick={() => void openConversation(c.id)}>
        <span>{c.title}</span>
        <span class="muted small">{A.messages(c.message_count)}</span>
      </button>
      {mode === "delete" ? (
        <p class="small">
          {A.deleteConfirm(c.title)}{" "}
          <button type="button" class="small danger ai-conv-delete-yes" onClick={() => void remove(c.id)}>
            {A.confirm}
          </button>{" "}
          <button type="button" class="ghost small" onClick={() => setMode("show")}>
            {A.cancel}
          </button>
        </p>
      ) : (
        <span class="ai-conv-actions">
          <button type="button" class="ghost small ai-conv-rename" onClick={() => setMode("rename")}>
            {A.rename}
          </button>
          <button type="button" class="ghost small ai-conv-delete" onClick={() => setMode("delete")}>
            {A.delete}
          </button>
        </span>
      )}
    </li>
  );
}

export function ConversationList() {
  const { conversations, hits, newConversation, openConversation, search, streaming } = chatStore();
  const [query, setQuery] = useState("");
  const found = hits.value;
  return (
    <aside class="ai-conversations" aria-label={A.conversations}>
      <button type="button" id="ai-new" disabled={!!streaming.value} onClick={newConversation}>
        {A.clear}
      </button>
      <input
        type="search"
        id="ai-search"
        aria-label={A.searchConversations}
        placeholder={A.searchConversations}
        value={query}
        onInput={(e) => {
          setQuery(e.currentTarget.value);
          void search(e.currentTarget.value);
        }}
      />
      {found ? (
        found.length === 0 ? (
          <p class="muted small">{A.noHits}</p>
        ) : (
          <ul class="ai-hits" id="ai-hits">
            {found.map((h) => (
              <li key={h.message_id}>
                <button type="button" class="ai-conv-open" onClick={() => void openConversation(h.conversation_id)}>
                  <span>{h.title}</span>
                  <span class="small">
                    {snippetParts(h.snippet).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : p.text))}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )
      ) : conversations.value.length === 0 ? (
        <p class="muted small">{A.noConversations}</p>
      ) : (
        <ul class="ai-convs" id="ai-conversations">
          {conversations.value.map((c) => (
            <Item key={c.id} c={c} />
          ))}
        </ul>
      )}
    </aside>
  );
}
