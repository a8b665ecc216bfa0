// Slide decks: the list, the editor (slides in order, each with its layout, title, text blocks,
// image and background), the versions, and the full-screen presentation.

import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { userMessage } from "../../core/errors";
import { t } from "../../core/i18n";
import type { DeckSnapshot, DeckSummary } from "../../core/records";
import { ErrorLine, Field, InfoLine } from "../../app/ui";
import {
  emptyDeck,
  move,
  newSlide,
  presentKey,
  readDeck,
  writeDeck,
  type DeckDoc,
  type Layout,
  type Slide,
} from "./model";
import { SlideView } from "./SlideView";
import { VersionActions } from "../../app/versions/VersionActions";
import { summaryText, useSummaries } from "../../app/versions/summaries";
import { LineagePanel } from "../../app/lineage/LineagePanel";
import { tl } from "../../app/lineage/text";

const SAVE_DELAY = 600;

export function DecksScreen() {
  const [decks, setDecks] = useState<DeckSummary[]>([]);
  const [openId, setOpenId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [doc, setDoc] = useState<DeckDoc | null>(null);
  const [index, setIndex] = useState(0);
  const [state, setState] = useState<"idle" | "saving" | "saved">("idle");
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [versions, setVersions] = useState<DeckSnapshot[]>([]);
  const summaries = useSummaries("cmd_slidra_deck_snapshot_summaries", versions);
  const [label, setLabel] = useState("");
  const [confirm, setConfirm] = useState<{ what: "restore"; id: string } | { what: "delete" } | null>(null);
  const [presenting, setPresenting] = useState<number | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const timer = useRef<number | null>(null);
  const pending = useRef<{ id: string; name: string; doc: DeckDoc } | null>(null);
  // Edits read the latest document, not the one of the last drawing: two changes in a row both stay.
  const docRef = useRef<DeckDoc | null>(doc);
  const nameRef = useRef(name);
  const indexRef = useRef(index);

  const fail = (e: unknown) => setError(userMessage(e));
  const refreshList = () => invoke("cmd_slidra_list_decks", {}).then(setDecks, fail);
  const refreshVersions = (id: string) =>
    invoke("cmd_slidra_list_deck_snapshots", { deckId: id }).then(setVersions, () => setVersions([]));

  useEffect(() => {
    void refreshList();
    return () => void flush();
  }, []);

  const flush = async () => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const p = pending.current;
    if (!p) return;
    pending.current = null;
    try {
      await invoke("cmd_slidra_update_deck", {
        id: p.id,
        patch: { name: p.name.trim() || t.decks.defaultName, deck_json: writeDeck(p.doc) },
      });
      setState("saved");
      // The core keeps an automatic version when enough has changed since the last one.
      void invoke("cmd_slidra_auto_deck_snapshot", { deckId: p.id }).then(
        () => refreshVersions(p.id),
        () => {},
      );
      void refreshList();
    } catch (e) {
      fail(e);
      setState("idle");
    }
  };

  const change = (nextDoc: DeckDoc, nextName = nameRef.current) => {
    if (!openId) return;
    docRef.current = nextDoc;
    nameRef.current = nextName;
    setDoc(nextDoc);
    setName(nextName);
    setState("saving");
    pending.current = { id: openId, name: nextName, doc: nextDoc };
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = window.setTimeout(() => void flush(), SAVE_DELAY);
  };

  const open = async (id: string) => {
    await flush();
    setError(null);
    setInfo(null);
    setConfirm(null);
    try {
      const d = await invoke("cmd_slidra_get_deck", { id });
      if (!d) return setError(t.errors.NotFound);
      const read = readDeck(d.deck_json);
      docRef.current = read;
      nameRef.current = d.name;
      indexRef.current = 0;
      setOpenId(d.id);
      setName(d.name);
      setDoc(read);
      setIndex(0);
      setState("idle");
      void refreshVersions(d.id);
    } catch (e) {
      fail(e);
    }
  };

  const create = async () => {
    await flush();
    try {
      const d = await invoke("cmd_slidra_create_deck", {
        input: { name: t.decks.defaultName, deck_json: writeDeck(emptyDeck()) },
        requestId: crypto.randomUUID(),
      });
      await refreshList();
      await open(d.id);
    } catch (e) {
      fail(e);
    }
  };

  const slide = doc?.slides[index];
  const select = (i: number) => {
    indexRef.current = i;
    setIndex(i);
  };
  const setSlide = (patch: Partial<Slide>) => {
    const d = docRef.current;
    const at = indexRef.current;
    if (!d || !d.slides[at]) return;
    change({ ...d, slides: d.slides.map((s, i) => (i === at ? { ...s, ...patch } : s)) });
  };
  const reorder = (from: number, to: number) => {
    const d = docRef.current;
    if (!d) return;
    change({ ...d, slides: move(d.slides, from, to) });
    select(to);
  };

  // The presentation: full screen, keys step through the slides.
  useEffect(() => {
    if (presenting === null || !doc) return;
    const count = doc.slides.length;
    const onKey = (e: KeyboardEvent) => {
      const next = presentKey(e.key, presenting, count);
      if (next === null) return;
      e.preventDefault();
      if (next === "exit") {
        setPresenting(null);
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
      } else setPresenting(next);
    };
    // In full screen the web view keeps Escape for itself and only leaves full screen: leaving
    // it ends the presentation, so that one Escape is enough.
    const onFs = () => {
      if (!document.fullscreenElement) setPresenting(null);
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("fullscreenchange", onFs);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("fullscreenchange", onFs);
    };
  }, [presenting, doc]);

  const present = () => {
    if (!doc) return;
    setPresenting(index);
    const el = document.documentElement;
    if (el.requestFullscreen) void el.requestFullscreen().catch(() => {});
  };

  return (
    <div class="decks">
      <aside class="decks-list">
        <h2>{t.decks.title}</h2>
        <button type="button" id="deck-new" onClick={() => void create()}>
          {t.decks.newDeck}
        </button>
        {decks.length === 0 && <p class="muted">{t.decks.none}</p>}
        <ul>
          {decks.map((d) => (
            <li key={d.id} class={d.id === openId ? "sel" : ""}>
              <button type="button" class="linkish" onClick={() => void open(d.id)}>
                {d.name}
              </button>
              {summaryText(summaries.get(d.id)) && <span class="summary-line">{summaryText(summaries.get(d.id))}</span>}
            </li>
          ))}
        </ul>
      </aside>

      {!doc || !openId ? (
        <section class="decks-main">
          <ErrorLine error={error} />
          <p class="muted pick">{t.decks.pick}</p>
        </section>
      ) : (
        <>
          <section class="decks-thumbs" aria-label={t.decks.slides}>
            <ol id="deck-slides">
              {doc.slides.map((s, i) => (
                <li
                  key={s.id}
                  draggable
                  class={i === index ? "sel" : ""}
                  onDragStart={() => setDragFrom(i)}
                  onDragOver={(e) => e.preventDefault()}
                  onDrop={(e) => {
                    e.preventDefault();
                    if (dragFrom !== null) reorder(dragFrom, i);
                    setDragFrom(null);
                  }}
                  onClick={() => select(i)}
                >
                  <span class="thumb-n">{i + 1}</span>
                  <SlideView slide={s} class="thumb" />
                </li>
              ))}
            </ol>
            <button
              type="button"
              id="deck-add-slide"
              onClick={() => {
                const d = docRef.current ?? doc;
                change({ ...d, slides: [...d.slides, newSlide()] });
                select(d.slides.length);
              }}
            >
              {t.decks.addSlide}
            </button>
          </section>

          <section class="decks-main">
            <div class="row">
              <input
                type="text"
                id="deck-name"
                class="deck-name"
                aria-label={t.decks.name}
                value={name}
                onInput={(e) => change(doc, (e.currentTarget as HTMLInputElement).value)}
              />
              <span class="muted save-state" id="deck-save-state">
                {state === "saving" ? t.decks.saving : state === "saved" ? t.decks.saved : ""}
              </span>
              <button type="button" id="deck-present" onClick={present}>
                {t.decks.present}
              </button>
            </div>
            <ErrorLine error={error} />
            <InfoLine info={info} />
            {slide && (
              <div class="deck-edit">
                <div class="deck-fields">
                  <label class="field">
                    {t.decks.layout}
                    <select
                      id="deck-layout"
                      value={slide.layout}
                      onChange={(e) => setSlide({ layout: (e.currentTarget as HTMLSelectElement).value as Layout })}
                    >
                      {(["title", "content", "two", "image"] as const).map((l) => (
                        <option key={l} value={l}>
                          {t.decks.layouts[l]}
                        </option>
                      ))}
                    </select>
                  </label>
                  <Field
                    label={t.decks.slideTitle}
                    type="text"
                    id="slide-title"
                    value={slide.title}
                    onInput={(e) => setSlide({ title: (e.currentTarget as HTMLInputElement).value })}
                  />
                  {slide.layout !== "title" && (
                    <div class="deck-blocks">
                      <h3>{t.decks.blocks}</h3>
                      {slide.blocks.map((b, bi) => (
                        <div class="row" key={bi}>
                          <textarea
                            class="slide-block-input"
                            rows={3}
                            value={b}
                            onInput={(e) =>
                              setSlide({
                                blocks: slide.blocks.map((x, j) =>
                                  j === bi ? (e.currentTarget as HTMLTextAreaElement).value : x,
                                ),
                              })
                            }
                          />
                          <button
                            type="button"
                            class="ghost"
                            onClick={() => setSlide({ blocks: slide.blocks.filter((_, j) => j !== bi) })}
                          >
                            {t.decks.removeBlock}
                          </button>
                        </div>
                      ))}
                      <button
                        type="button"
                        class="ghost"
                        id="deck-add-block"
                        onClick={() => setSlide({ blocks: [...slide.blocks, ""] })}
                      >
                        {t.decks.addBlock}
                      </button>
                    </div>
                  )}
                  {slide.layout === "image" && (
                    <label class="field">
                      {t.decks.image}
                      <input
                        type="file"
                        accept="image/png,image/jpeg,image/gif,image/webp"
                        onChange={(e) => {
                          const f = (e.currentTarget as HTMLInputElement).files?.[0];
                          if (!f) return;
                          const r = new FileReader();
                          r.onload = () => typeof r.result === "string" && setSlide({ image: r.result });
                          r.readAsDataURL(f);
                        }}
                      />
                      {slide.image && (
                        <button type="button" class="ghost" onClick={() => setSlide({ image: null })}>
                          {t.decks.removeImage}
                        </button>
                      )}
                    </label>
                  )}
                  <Field
                    label={t.decks.background}
                    type="color"
                    id="slide-bg"
                    value={slide.background}
                    onInput={(e) => setSlide({ background: (e.currentTarget as HTMLInputElement).value })}
                    onChange={(e) => setSlide({ background: (e.currentTarget as HTMLInputElement).value })}
                  />
                  <div class="row">
                    <button
                      type="button"
                      class="ghost"
                      disabled={index === 0}
                      onClick={() => reorder(index, index - 1)}
                    >
                      {t.decks.moveUp}
                    </button>
                    <button
                      type="button"
                      class="ghost"
                      disabled={index === doc.slides.length - 1}
                      onClick={() => reorder(index, index + 1)}
                    >
                      {t.decks.moveDown}
                    </button>
                    <button
                      type="button"
                      class="ghost"
                      disabled={doc.slides.length <= 1}
                      onClick={() => {
                        const d = docRef.current ?? doc;
                        change({ ...d, slides: d.slides.filter((_, i) => i !== indexRef.current) });
                        select(Math.max(0, indexRef.current - 1));
                      }}
                    >
                      {t.decks.removeSlide}
                    </button>
                  </div>
                </div>
                <div class="slide-frame">
                  <SlideView slide={slide} class="preview-slide" />
                </div>
              </div>
            )}
          </section>

          <aside class="decks-versions">
            <h2>{t.decks.versions}</h2>
            <form
              onSubmit={(e) => {
                e.preventDefault();
                const id = openId;
                void flush()
                  .then(() =>
                    invoke("cmd_slidra_create_deck_snapshot", {
                      input: { deck_id: id, label: label.trim() || undefined, kind: "manual" },
                    }),
                  )
                  .then(() => {
                    setLabel("");
                    return refreshVersions(id);
                  }, fail);
              }}
            >
              <input
                type="text"
                aria-label={t.decks.versionLabel}
                placeholder={t.decks.versionLabel}
                value={label}
                onInput={(e) => setLabel((e.currentTarget as HTMLInputElement).value)}
              />
              <button type="submit" id="deck-version">
                {t.decks.createVersion}
              </button>
            </form>
            {versions.length === 0 && <p class="muted">{t.decks.noVersions}</p>}
            <ul id="deck-versions">
              {versions.map((v) => (
                <li key={v.id}>
                  <span>{v.label || new Date(v.snapshot_at).toLocaleString("fr-FR")}</span>{" "}
                  <span class="muted small">{t.decks.kinds[v.kind] ?? v.kind}</span>{" "}
                  <button type="button" class="linkish" onClick={() => setConfirm({ what: "restore", id: v.id })}>
                    {t.decks.restore}
                  </button>
                  <VersionActions
                    shownAs={v.label || new Date(v.snapshot_at).toLocaleString("fr-FR")}
                    label={v.label}
                    onRename={(label) =>
                      invoke("cmd_slidra_rename_deck_snapshot", { id: v.id, ...(label ? { label } : {}) }).then(() =>
                        refreshVersions(openId),
                      )
                    }
                    onDelete={() =>
                      invoke("cmd_slidra_delete_deck_snapshot", { id: v.id }).then(() => refreshVersions(openId))
                    }
                  />
                </li>
              ))}
            </ul>
            <button type="button" class="ghost danger-text" onClick={() => setConfirm({ what: "delete" })}>
              {t.decks.delete}
            </button>
            {confirm && (
              <div class="confirm" role="alertdialog">
                <p>{confirm.what === "restore" ? t.decks.restoreConfirm : t.decks.deleteConfirm(name)}</p>
                <button
                  type="button"
                  class="danger"
                  onClick={() => {
                    const c = confirm;
                    const id = openId;
                    setConfirm(null);
                    if (c.what === "restore") {
                      void flush()
                        .then(() => invoke("cmd_slidra_restore_deck_snapshot", { snapshotId: c.id }))
                        .then(() => open(id))
                        .then(() => setInfo(t.decks.restored), fail);
                    } else {
                      pending.current = null;
                      void invoke("cmd_slidra_delete_deck", { id }).then(() => {
                        setOpenId(null);
                        setDoc(null);
                        return refreshList();
                      }, fail);
                    }
                  }}
                >
                  {t.decks.confirm}
                </button>
                <button type="button" class="ghost" onClick={() => setConfirm(null)}>
                  {t.decks.cancel}
                </button>
              </div>
            )}
            <LineagePanel
              kind="deck"
              id={openId}
              titles={async () =>
                new Map(((await invoke("cmd_slidra_list_decks", {})) ?? []).map((x) => [x.id, x.name]))
              }
              open={(other) => void refreshList().then(() => open(other))}
              decline={async (audience) => {
                await flush();
                const d = await invoke("cmd_slidra_get_deck", { id: openId });
                if (!d) throw t.errors.NotFound;
                const copy = await invoke("cmd_slidra_create_deck", {
                  input: { name: tl.copyName(d.name, audience), deck_json: d.deck_json },
                  requestId: crypto.randomUUID(),
                });
                return copy.id;
              }}
            />
          </aside>
        </>
      )}

      {presenting !== null && doc && doc.slides[presenting] && (
        <div
          class="presentation"
          id="deck-presentation"
          tabIndex={-1}
          onClick={() => setPresenting(Math.min(doc.slides.length - 1, presenting + 1))}
        >
          <SlideView slide={doc.slides[presenting]} class="present-slide" />
          <span class="present-counter" id="deck-counter">
            {t.decks.counter(presenting + 1, doc.slides.length)}
          </span>
        </div>
      )}
    </div>
  );
}
