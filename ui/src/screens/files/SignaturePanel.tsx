// The saved signatures beside the PDF viewer: a pad to draw a new one, the list of the ones kept
// (at most ten, newest first), each offered to be put on the page or deleted after a confirmation.

import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { SavedSignature } from "../../core/records";
import { Busy, ErrorLine, Field, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { deleteSignature, saveSignature, signatures } from "./extrasStore";
import { exportSignature, paint, type Stroke } from "./signature";

const PAD_W = 360;
const PAD_H = 140;

function requestId(): string {
  return `sig-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export function SignaturePanel({
  placing,
  onPlace,
  onList,
}: {
  placing: string | null;
  onPlace: (s: SavedSignature | null) => void;
  onList: (list: SavedSignature[]) => void;
}) {
  const [list, setList] = useState<SavedSignature[] | null>(null);
  const [strokes, setStrokes] = useState<Stroke[]>([]);
  const [name, setName] = useState("");
  const [confirm, setConfirm] = useState<SavedSignature | null>(null);
  const [busy, setBusy] = useState(false);
  const line = useLastError();
  const pad = useRef<HTMLCanvasElement>(null);
  const drawing = useRef<Stroke | null>(null);

  const show = (l: SavedSignature[]) => {
    setList(l);
    onList(l);
  };
  const read = () => signatures().then(show);
  const reload = () => line.attempt(read);
  useLoad([], reload);

  useEffect(() => {
    const ctx = pad.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, PAD_W, PAD_H);
    paint(ctx, strokes);
  }, [strokes]);

  // Listened to by name: the pad works alike wherever the pointer events come from.
  useEffect(() => {
    const c = pad.current;
    if (!c) return;
    const at = (e: MouseEvent) => {
      const r = c.getBoundingClientRect();
      const sx = r.width ? PAD_W / r.width : 1;
      const sy = r.height ? PAD_H / r.height : 1;
      return { x: (e.clientX - r.left) * sx, y: (e.clientY - r.top) * sy };
    };
    const down = (e: Event) => {
      try {
        // Keeps the stroke going when the pointer leaves the pad while pressed.
        c.setPointerCapture((e as PointerEvent).pointerId);
      } catch {
        /* not a real pointer (a synthetic event): nothing to capture */
      }
      drawing.current = [at(e as MouseEvent)];
      setStrokes((s) => [...s, drawing.current!]);
    };
    const move = (e: Event) => {
      if (!drawing.current) return;
      drawing.current.push(at(e as MouseEvent));
      setStrokes((s) => [...s.slice(0, -1), [...drawing.current!]]);
    };
    const up = () => (drawing.current = null);
    c.addEventListener("pointerdown", down);
    c.addEventListener("pointermove", move);
    c.addEventListener("pointerup", up);
    c.addEventListener("pointercancel", up);
    return () => {
      c.removeEventListener("pointerdown", down);
      c.removeEventListener("pointermove", move);
      c.removeEventListener("pointerup", up);
      c.removeEventListener("pointercancel", up);
    };
  }, []);

  const save = async () => {
    const out = exportSignature(strokes, PAD_W, PAD_H);
    if (!out) return;
    setBusy(true);
    await line.attempt(async () => {
      await saveSignature(name.trim(), out.dataUrl, out.ratio, requestId());
      setStrokes([]);
      setName("");
      await read();
    });
    setBusy(false);
  };

  const remove = async (s: SavedSignature) => {
    setConfirm(null);
    await line.attempt(async () => {
      await deleteSignature(s.id);
      if (placing === s.id) onPlace(null);
      await read();
    });
  };

  return (
    <aside class="pdf-signatures" id="pdf-signatures" aria-label={t.files.sigTitle}>
      <h3>{t.files.sigTitle}</h3>
      <ErrorLine error={line.text.value} />
      {list === null ? (
        <Busy>{t.files.sigLoading}</Busy>
      ) : list.length === 0 ? (
        <p class="muted small">{t.files.sigNone}</p>
      ) : (
        <ul class="sig-list" id="sig-list">
          {list.map((s) => (
            <li key={s.id} class={placing === s.id ? "sel" : ""} data-id={s.id}>
              <img src={s.dataUrl} alt={s.name} />
              <span class="sig-name">{s.name}</span>
              <button type="button" class="small sig-place" onClick={() => onPlace(placing === s.id ? null : s)}>
                {placing === s.id ? t.files.sigPlacing : t.files.sigPlace}
              </button>
              <button type="button" class="ghost small sig-delete" onClick={() => setConfirm(s)}>
                {t.files.sigDelete}
              </button>
            </li>
          ))}
        </ul>
      )}
      {confirm && (
        <div class="confirm" role="alertdialog" id="sig-confirm">
          <p>{t.files.sigDeleteConfirm(confirm.name)}</p>
          <button type="button" class="danger" id="sig-confirm-yes" onClick={() => void remove(confirm)}>
            {t.files.sigDelete}
          </button>
          <button type="button" class="ghost" onClick={() => setConfirm(null)}>
            {t.files.cancel}
          </button>
        </div>
      )}
      {list !== null && list.length >= 10 && <p class="muted small">{t.files.sigFull}</p>}
      <h4>{t.files.sigNew}</h4>
      <canvas ref={pad} id="sig-pad" class="sig-pad" width={PAD_W} height={PAD_H} aria-label={t.files.sigPad} />
      <p class="muted small">{t.files.sigPadHint}</p>
      <Field
        label={t.files.sigName}
        type="text"
        id="sig-name"
        maxLength={60}
        value={name}
        onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
      />
      <div class="row">
        <button
          type="button"
          id="sig-save"
          disabled={busy || strokes.length === 0 || !name.trim()}
          onClick={() => void save()}
        >
          {t.files.sigSave}
        </button>
        <button
          type="button"
          class="ghost"
          id="sig-clear"
          disabled={strokes.length === 0}
          onClick={() => setStrokes([])}
        >
          {t.files.sigClear}
        </button>
      </div>
    </aside>
  );
}
