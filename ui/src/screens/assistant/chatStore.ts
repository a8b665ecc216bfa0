// The assistant's conversations: the kept ones (listed, searched, renamed, deleted, reopened) and
// the one on screen, whose answer arrives piece by piece ("mindro://chat") while the core streams
// it. Signals for the views, and the actions that call the core: one store a session, so that an
// answer still coming when the session ends lands in the dropped store, not in the next one's.

import { signal } from "@preact/signals";
import { sessionStore } from "../../app/session";
import { invoke, listen } from "../../core/client";
import type {
  ChatSource,
  ChatStreamEvent,
  ConversationHit,
  ConversationMessage,
  ConversationSummary,
} from "../../core/records";
import { CoreError } from "../../core/errors";
import { LastError } from "../../app/lastError";
import { aiMessageHere as aiMessage } from "./logic";

/** The answer being streamed: what went with the question, and the text so far. */
export interface Streaming {
  streamId: string;
  conversationId: string | null;
  sources: ChatSource[];
  ownDataRefused: boolean;
  text: string;
  /** The last piece taken; a piece out of its place is dropped. */
  seq: number;
  stopping: boolean;
  /** The question as the core kept it, once it said so. */
  questionId?: string;
}

let counter = 0;
function newStreamId(): string {
  counter += 1;
  return `s${Date.now().toString(36)}${counter}`;
}

/** One event of the stream applied to the answer being streamed; others' events change nothing. */
export function applyChatEvent(s: Streaming | null, e: ChatStreamEvent): Streaming | null {
  if (!s || e.stream_id !== s.streamId) return s;
  if (e.kind === "context") {
    return {
      ...s,
      conversationId: e.conversation_id,
      sources: e.sources,
      ownDataRefused: e.own_data_refused,
      questionId: e.question.id,
    };
  }
  if (e.seq !== s.seq + 1) return s;
  return { ...s, text: s.text + e.text, seq: e.seq };
}

export class ChatStore {
  readonly conversations = signal<ConversationSummary[]>([]);
  readonly currentId = signal<string | null>(null);
  readonly messages = signal<ConversationMessage[]>([]);
  readonly streaming = signal<Streaming | null>(null);
  readonly chatError = signal<string | null>(null);
  private readonly line = new LastError(aiMessage, this.chatError);
  /** The last failure was the assistant being off: the thread offers its settings. */
  readonly notEnabled = signal(false);
  readonly hits = signal<ConversationHit[] | null>(null);
  /** Whether a question looks for passages of the user's notes and documents. */
  readonly ownData = signal(true);
  readonly ownDataRefused = signal(false);

  /** One event of the stream the core sends for the page. */
  readonly onEvent = (e: ChatStreamEvent) => {
    const before = this.streaming.value;
    this.streaming.value = applyChatEvent(before, e);
    // The question shows as soon as the core kept it.
    if (before && e.kind === "context" && e.stream_id === before.streamId) {
      if (this.currentId.value !== e.conversation_id) {
        this.currentId.value = e.conversation_id;
        this.messages.value = [];
      }
      this.messages.value = [...this.messages.value.filter((m) => m.id !== e.question.id), e.question];
      this.ownDataRefused.value = e.own_data_refused;
      // A conversation the question has just begun is listed at once.
      if (!this.conversations.value.some((c) => c.id === e.conversation_id)) void this.loadConversations();
    }
  };

  /** The kept conversations; a list read after another action says nothing of that action's outcome. */
  readonly loadConversations = async (): Promise<void> => {
    try {
      this.conversations.value = await invoke("cmd_mindro_list_conversations", {});
    } catch (e) {
      this.line.fail(e);
    }
  };

  readonly openConversation = async (id: string): Promise<void> => {
    if (this.streaming.value) return;
    await this.line.attempt(async () => {
      const c = await invoke("cmd_mindro_get_conversation", { id });
      this.currentId.value = c.conversation.id;
      this.messages.value = c.messages;
      this.ownDataRefused.value = false;
    });
  };

  readonly newConversation = (): void => {
    if (this.streaming.value) return;
    this.currentId.value = null;
    this.messages.value = [];
    this.line.clear();
    this.ownDataRefused.value = false;
  };

  /**
   * Sends a question; false when no answer came. The core then keeps nothing of it, so the question
   * leaves the thread too (and a conversation it had begun), its text to be given back to the user.
   */
  readonly send = async (text: string): Promise<boolean> => {
    const q = text.trim();
    if (!q || this.streaming.value) return false;
    ensureListening();
    this.line.clear();
    this.notEnabled.value = false;
    const streamId = newStreamId();
    const conversationId = this.currentId.value;
    this.streaming.value = {
      streamId,
      conversationId,
      sources: [],
      ownDataRefused: false,
      text: "",
      seq: 0,
      stopping: false,
    };
    let answered = false;
    try {
      const r = await invoke("cmd_mindro_chat_send", {
        input: {
          ...(conversationId ? { conversation_id: conversationId } : {}),
          text: q,
          own_data: this.ownData.value,
        },
        streamId,
      });
      if (this.currentId.value !== r.conversation_id) this.messages.value = [];
      this.currentId.value = r.conversation_id;
      const known = new Set([r.question.id, r.answer.id]);
      this.messages.value = [...this.messages.value.filter((m) => !known.has(m.id)), r.question, r.answer];
      this.ownDataRefused.value = r.own_data_refused;
      answered = true;
    } catch (e) {
      this.line.fail(e);
      this.notEnabled.value = e instanceof CoreError && e.kind === "LevelNotAvailable";
      const shown = this.streaming.value?.questionId;
      if (shown) this.messages.value = this.messages.value.filter((m) => m.id !== shown);
      if (!conversationId) {
        this.currentId.value = null;
        this.messages.value = [];
      }
    } finally {
      this.streaming.value = null;
    }
    await this.loadConversations();
    return answered;
  };

  /** Ends the answer under way; what came so far is kept. */
  readonly stop = async (): Promise<void> => {
    const s = this.streaming.value;
    if (!s || s.stopping) return;
    this.streaming.value = { ...s, stopping: true };
    await this.line.attempt(() => invoke("cmd_mindro_chat_stop", { streamId: s.streamId }));
  };

  readonly rename = async (id: string, title: string): Promise<void> => {
    await this.line.attempt(async () => {
      const c = await invoke("cmd_mindro_rename_conversation", { id, title });
      this.conversations.value = this.conversations.value.map((x) => (x.id === id ? c : x));
    });
  };

  readonly remove = async (id: string): Promise<void> => {
    await this.line.attempt(async () => {
      await invoke("cmd_mindro_delete_conversation", { id });
      if (this.currentId.value === id) this.newConversation();
      this.conversations.value = this.conversations.value.filter((x) => x.id !== id);
      if (this.hits.value) this.hits.value = this.hits.value.filter((h) => h.conversation_id !== id);
    });
  };

  readonly search = async (query: string): Promise<void> => {
    if (!query.trim()) {
      this.hits.value = null;
      return;
    }
    await this.line.attempt(async () => {
      this.hits.value = await invoke("cmd_mindro_search_conversations", { query });
    });
  };
}

/** The conversations of the session signed in: made when the screen is first shown, dropped when the session ends. */
export const chatStore = sessionStore(() => new ChatStore());

// The stream is listened to once for the page; its events go to the session's store, whose answer
// under way is the only one they may extend.
let unlisten: (() => void) | null = null;
function ensureListening() {
  if (!unlisten) unlisten = listen("mindro://chat", (e) => chatStore().onEvent(e));
}
