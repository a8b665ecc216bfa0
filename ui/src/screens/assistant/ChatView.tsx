// The conversation on screen: its messages, the answer as it streams in (with a stop), the sources
// each answer used as links into the notes and documents, and what was sent with each question.

import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { routeHash } from "../../app/router";
import { Busy, ErrorLine } from "../../app/ui";
import { t } from "../../core/i18n";
import type { ChatSource, ConversationMessage } from "../../core/records";
import { chatStore } from "./chatStore";
import { ConversationList } from "./ConversationList";
import { replyText } from "./logic";

const A = t.assistant;

function sourceHref(s: ChatSource): string {
  return routeHash(s.kind === "note" ? { screen: "notes", noteId: s.id } : { screen: "documents", docId: s.id });
}

/** The items an answer drew on, each a link to open it, and the passages sent, on request. */
function Sources(props: { sources: ChatSource[] }) {
  const { sources } = props;
  if (sources.length === 0) return null;
  return (
    <div class="ai-sources">
      <p class="small">
        <strong>{A.sources}</strong>{" "}
        {sources.map((s, i) => (
          <a key={`${s.kind}:${s.id}`} class="ai-source" href={sourceHref(s)} data-kind={s.kind}>
            [{i + 1}] {s.kind === "note" ? A.kindNote : A.kindDocument} «&nbsp;{s.title}&nbsp;»
          </a>
        ))}
      </p>
      <details class="ai-sent">
        <summary class="small muted">{A.sent(sources.length)}</summary>
        <ol>
          {sources.map((s) => (
            <li key={`${s.kind}:${s.id}`}>
              <strong>{s.title}</strong>
              <pre>{s.passage}</pre>
            </li>
          ))}
        </ol>
      </details>
    </div>
  );
}

function Message(props: { m: ConversationMessage; answering: boolean }) {
  const { m, answering } = props;
  return (
    <li class={`ai-msg ${m.role}`} data-id={m.id}>
      <strong>{m.role === "user" ? A.you : A.title}</strong>
      {m.role === "assistant" && m.model && <span class="muted small"> · {m.model}</span>}
      <p>{replyText(m.content)}</p>
      {m.stopped && <p class="muted small">{A.stopped}</p>}
      {m.interrupted && !answering && <p class="muted small ai-interrupted">{A.interrupted}</p>}
      {m.role === "assistant" && <Sources sources={m.sources} />}
    </li>
  );
}

function Thread() {
  const { currentId, messages, streaming } = chatStore();
  const s = streaming.value;
  const list = messages.value;
  const mine = s && s.conversationId === currentId.value;
  // While an answer comes in, the page follows it, the box and its stop kept in the window,
  // unless the reader scrolls back up to read.
  const following = useRef(true);
  const answering = !!s;
  useEffect(() => {
    if (!answering) return;
    following.current = true;
    const up = (e: WheelEvent) => {
      if (e.deltaY < 0) following.current = false;
    };
    window.addEventListener("wheel", up, { passive: true });
    return () => window.removeEventListener("wheel", up);
  }, [answering]);
  useLayoutEffect(() => {
    if (mine && following.current) document.getElementById("ai-form")?.scrollIntoView?.({ block: "nearest" });
  }, [mine, s?.text]);
  return (
    <ol class="ai-messages" id="ai-messages">
      {list.map((m, i) => (
        <Message key={m.id} m={m} answering={Boolean(mine) && i === list.length - 1} />
      ))}
      {mine && (
        <li class="ai-msg assistant streaming" id="ai-streaming">
          <strong>{A.title}</strong>
          {s.text ? <p>{s.text}</p> : <Busy>{A.thinking}</Busy>}
          <Sources sources={s.sources} />
        </li>
      )}
    </ol>
  );
}

function Composer(props: { draft: Draft }) {
  const { ownData, send, stop, streaming } = chatStore();
  const [text, setText] = props.draft;
  const s = streaming.value;
  const go = () => {
    const q = text.trim();
    if (!q || s) return;
    setText("");
    // Not answered: the question comes back to the box, to be sent again.
    void send(q).then((answered) => answered || setText((now) => now || q));
  };
  return (
    <form
      class="ai-form"
      id="ai-form"
      onSubmit={(e) => {
        e.preventDefault();
        go();
      }}
    >
      <textarea
        id="ai-input"
        rows={3}
        aria-label={A.chatInput}
        placeholder={A.chatInput}
        value={text}
        onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            go();
          }
        }}
      />
      <div class="row">
        {s ? (
          <button type="button" id="ai-stop" disabled={s.stopping} onClick={() => void stop()}>
            {A.stop}
          </button>
        ) : (
          <button type="submit" id="ai-send">
            {A.send}
          </button>
        )}
        <label class="check small">
          <input
            type="checkbox"
            id="ai-own-data"
            checked={ownData.value}
            onChange={(e) => (ownData.value = (e.currentTarget as HTMLInputElement).checked)}
          />
          {A.ownData}
        </label>
        {s && !s.stopping && s.text && <span class="muted small">{A.writing}</span>}
      </div>
    </form>
  );
}

/** The text being typed in the box, and its setter, kept by the screen across its tabs. */
type Draft = [string, (v: string | ((now: string) => string)) => void];

/**
 * `openSettings` shows the assistant's settings tab, where the assistant is turned on; `draft`
 * is the question being typed.
 */
export function ChatView(props: { openSettings: () => void; draft: Draft }) {
  const chat = chatStore();
  const { chatError, messages, ownDataRefused, notEnabled, streaming } = chat;
  useEffect(() => {
    // Back from the settings, the old "not turned on" is no longer known to hold: the next
    // question finds out again.
    if (chat.notEnabled.peek()) {
      chat.notEnabled.value = false;
      chat.chatError.value = null;
    }
    void chat.loadConversations();
  }, [chat]);
  // Escape stops an answer coming in, as the stop button does.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = chat.streaming.peek();
      if (e.key === "Escape" && s && !s.stopping) {
        e.preventDefault();
        void chat.stop();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [chat]);
  const empty = messages.value.length === 0 && !streaming.value;
  return (
    <section class="ai-chat">
      <ConversationList />
      <div class="ai-thread">
        {empty && <p class="muted">{A.chatEmpty}</p>}
        <Thread />
        {ownDataRefused.value && (
          <p class="muted small" id="ai-own-data-refused">
            {A.ownDataRefused}
          </p>
        )}
        <ErrorLine error={chatError.value} />
        {notEnabled.value && (
          <button type="button" class="ghost" id="ai-open-settings" onClick={props.openSettings}>
            {A.openSettings}
          </button>
        )}
        <Composer draft={props.draft} />
      </div>
    </section>
  );
}
