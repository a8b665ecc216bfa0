// The assistant's conversations: the kept ones (listed, searched, renamed, deleted, reopened) and
// the one on screen, whose answer arrives piece by piece ("mindro://chat") while the core streams
// it. Signals for the views, and the actions that call the core.

import { sessionSignal } from "../../app/session";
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

export const conversations = sessionSignal<ConversationSummary[]>(() => []);
export const currentId = sessionSignal<string | null>(() => null);
export const messages = sessionSignal<ConversationMessage[]>(() => []);
export const streaming = sessionSignal<Streaming | null>(() => null);
export const chatError = sessionSignal<string | null>(() => null);
const line = new LastError(aiMessage, chatError);
/** The last failure was the assistant being off: the thread offers its settings. */
export const notEnabled = sessionSignal(() => false);
export const hits = sessionSignal<ConversationHit[] | null>(() => null);
/** Whether a question looks for passages of the user's notes and documents. */
export const ownData = sessionSignal(() => true);
export const ownDataRefused = sessionSignal(() => false);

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

function onEvent(e: ChatStreamEvent) {
  const before = streaming.value;
  streaming.value = applyChatEvent(before, e);
  // The question shows as soon as the core kept it.
  if (before && e.kind === "context" && e.stream_id === before.streamId) {
    if (currentId.value !== e.conversation_id) {
      currentId.value = e.conversation_id;
      messages.value = [];
    }
    messages.value = [...messages.value.filter((m) => m.id !== e.question.id), e.question];
    ownDataRefused.value = e.own_data_refused;
    // A conversation the question has just begun is listed at once.
    if (!conversations.value.some((c) => c.id === e.conversation_id)) void loadConversations();
  }
}

let unlisten: (() => void) | null = null;
function ensureListening() {
  if (!unlisten) unlisten = listen("mindro://chat", onEvent);
}

/** The kept conversations; a list read after another action says nothing of that action's outcome. */
export async function loadConversations(): Promise<void> {
  try {
    conversations.value = await invoke("cmd_mindro_list_conversations", {});
  } catch (e) {
    line.fail(e);
  }
}

export async function openConversation(id: string): Promise<void> {
  if (streaming.value) return;
  await line.attempt(async () => {
    const c = await invoke("cmd_mindro_get_conversation", { id });
    currentId.value = c.conversation.id;
    messages.value = c.messages;
    ownDataRefused.value = false;
  });
}

export function newConversation(): void {
  if (streaming.value) return;
  currentId.value = null;
  messages.value = [];
  line.clear();
  ownDataRefused.value = false;
}

/**
 * Sends a question; false when no answer came. The core then keeps nothing of it, so the question
 * leaves the thread too (and a conversation it had begun), its text to be given back to the user.
 */
export async function send(text: string): Promise<boolean> {
  const q = text.trim();
  if (!q || streaming.value) return false;
  ensureListening();
  line.clear();
  notEnabled.value = false;
  const streamId = newStreamId();
  const conversationId = currentId.value;
  streaming.value = { streamId, conversationId, sources: [], ownDataRefused: false, text: "", seq: 0, stopping: false };
  let answered = false;
  try {
    const r = await invoke("cmd_mindro_chat_send", {
      input: { ...(conversationId ? { conversation_id: conversationId } : {}), text: q, own_data: ownData.value },
      streamId,
    });
    if (currentId.value !== r.conversation_id) messages.value = [];
    currentId.value = r.conversation_id;
    const known = new Set([r.question.id, r.answer.id]);
    messages.value = [...messages.value.filter((m) => !known.has(m.id)), r.question, r.answer];
    ownDataRefused.value = r.own_data_refused;
    answered = true;
  } catch (e) {
    line.fail(e);
    notEnabled.value = e instanceof CoreError && e.kind === "LevelNotAvailable";
    const shown = streaming.value?.questionId;
    if (shown) messages.value = messages.value.filter((m) => m.id !== shown);
    if (!conversationId) {
      currentId.value = null;
      messages.value = [];
    }
  } finally {
    streaming.value = null;
  }
  await loadConversations();
  return answered;
}

/** Ends the answer under way; what came so far is kept. */
export async function stop(): Promise<void> {
  const s = streaming.value;
  if (!s || s.stopping) return;
  streaming.value = { ...s, stopping: true };
  await line.attempt(() => invoke("cmd_mindro_chat_stop", { streamId: s.streamId }));
}

export async function rename(id: string, title: string): Promise<void> {
  await line.attempt(async () => {
    const c = await invoke("cmd_mindro_rename_conversation", { id, title });
    conversations.value = conversations.value.map((x) => (x.id === id ? c : x));
  });
}

export async function remove(id: string): Promise<void> {
  await line.attempt(async () => {
    await invoke("cmd_mindro_delete_conversation", { id });
    if (currentId.value === id) newConversation();
    conversations.value = conversations.value.filter((x) => x.id !== id);
    if (hits.value) hits.value = hits.value.filter((h) => h.conversation_id !== id);
  });
}

export async function search(query: string): Promise<void> {
  if (!query.trim()) {
    hits.value = null;
    return;
  }
  await line.attempt(async () => {
    hits.value = await invoke("cmd_mindro_search_conversations", { query });
  });
}
