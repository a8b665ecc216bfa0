// The assistant's one-shot writing tasks on the editor's selection. The answer is shown as a
// proposal: it enters the document only through one of the user's buttons.

import type { EditorView } from "prosemirror-view";
import { useState } from "preact/hooks";
import { aiMessage } from "../../app/aiMessage";
import { t } from "../../core/i18n";
import type { TaskReply } from "../../core/records";
import { Busy, ErrorLine } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { applyChange, rangeText, taskInput, type TaskKind } from "./writing";
import { runWritingTask } from "./store";

const W = t.writing;

interface Pending extends TaskReply {
  from: number;
  to: number;
  original: string;
}

export function WritingPanel(props: { view: EditorView | null; onClose: () => void }) {
  const [task, setTask] = useState<TaskKind>("summarize");
  const [tone, setTone] = useState("");
  const [lang, setLang] = useState<string>("en");
  const [instruction, setInstruction] = useState("");
  const [busy, setBusy] = useState(false);
  const line = useLastError(aiMessage);
  const error = line.text.value;
  const [proposal, setProposal] = useState<Pending | null>(null);

  const run = async () => {
    const v = props.view;
    if (!v || busy) return;
    const { from, to, empty } = v.state.selection;
    const original = empty ? "" : rangeText(v.state.doc, from, to);
    if (!original.trim()) {
      line.say(W.needSelection);
      return;
    }
    setProposal(null);
    setBusy(true);
    await line.attempt(async () => {
      const r = await runWritingTask(taskInput(task, original, { tone, lang, instruction }));
      setProposal({ ...r, from, to, original });
    });
    setBusy(false);
  };

  const place = (kind: "replace" | "after") => {
    const v = props.view;
    if (!v || !proposal) return;
    const tr = applyChange(v.state, {
      text: proposal.output,
      placement: { kind, from: proposal.from, to: proposal.to, original: proposal.original },
    });
    if (typeof tr === "string") {
      line.say(tr === "moved" ? W.moved : W.empty);
      return;
    }
    line.clear();
    v.dispatch(tr);
    v.focus();
    setProposal(null);
  };

  const tasks: TaskKind[] = ["summarize", "rewrite", "translate", "free"];
  return (
    <section class="writing panel" id="writing-panel" aria-label={W.menu}>
      <div class="row">
        <div class="segmented" role="radiogroup">
          {tasks.map((k) => (
            <button
              type="button"
              key={k}
              id={`writing-${k}`}
              role="radio"
              aria-checked={task === k}
              class={task === k ? "on" : ""}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => setTask(k)}
            >
              {W[k]}
            </button>
          ))}
        </div>
        {task === "rewrite" && (
          <label class="inline">
            {W.tone}
            <input
              type="text"
              id="writing-tone"
              value={tone}
              placeholder={W.tonePlaceholder}
              onInput={(e) => setTone(e.currentTarget.value)}
            />
          </label>
        )}
        {task === "translate" && (
          <label class="inline">
            {W.lang}
            <select id="writing-lang" value={lang} onChange={(e) => setLang(e.currentTarget.value)}>
              {W.langs.map(([v, label]) => (
                <option key={v} value={v}>
                  {label}
                </option>
              ))}
            </select>
          </label>
        )}
        {task === "free" && (
          <label class="inline grow">
            {W.instruction}
            <input
              type="text"
              id="writing-instruction"
              value={instruction}
              placeholder={W.instructionPlaceholder}
              onInput={(e) => setInstruction(e.currentTarget.value)}
            />
          </label>
        )}
        <button
          type="button"
          id="writing-run"
          disabled={busy}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => void run()}
        >
          {W.run}
        </button>
        <button type="button" class="ghost" onClick={props.onClose}>
          {W.close}
        </button>
      </div>
      {!proposal && !busy && !error && <p class="muted small">{W.hint}</p>}
      {busy && <Busy>{W.working}</Busy>}
      <ErrorLine error={error} />
      {proposal && (
        <div class="proposal" id="writing-proposal">
          <h3>{W.proposal}</h3>
          <p class="muted small">{W.by(proposal.model, proposal.duration_ms)}</p>
          {proposal.output.trim() ? <pre class="proposal-text">{proposal.output}</pre> : <p class="muted">{W.empty}</p>}
          <div class="row">
            {proposal.output.trim() && (
              <>
                <button
                  type="button"
                  id="writing-replace"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => place("replace")}
                >
                  {W.replace}
                </button>
                <button
                  type="button"
                  id="writing-after"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => place("after")}
                >
                  {W.insertAfter}
                </button>
              </>
            )}
            <button type="button" class="ghost" id="writing-reject" onClick={() => setProposal(null)}>
              {W.reject}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
