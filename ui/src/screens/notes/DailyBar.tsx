// The note of a day and the templates, above the list: "Aujourd'hui", the days before and after
// while a day's note is open, a new note from a template, and the choices of the journal.

import { useEffect, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { NotesStore } from "./store";

export function DailyBar(props: { store: NotesStore; noteId?: string }) {
  const { store } = props;
  const [open, setOpen] = useState(false);
  const day = store.day.value;
  const onDay = day !== null && day.noteId === props.noteId;
  const templates = store.templates.value;
  const choices = store.daily.value;
  useEffect(() => {
    void store.loadTemplates();
  }, [store, choices.templatesFolder]);

  return (
    <div class="daily-bar">
      <div class="daily-row">
        <button type="button" id="note-today" title={t.notes.todayHint} onClick={() => void store.openDay()}>
          {t.notes.today}
        </button>
        {onDay && (
          <>
            <button type="button" class="link" id="note-day-before" onClick={() => void store.stepDay(-1)}>
              {t.notes.dayBefore}
            </button>
            <button type="button" class="link" id="note-day-after" onClick={() => void store.stepDay(1)}>
              {t.notes.dayAfter}
            </button>
          </>
        )}
        {templates.length > 0 && (
          <select
            id="note-from-template"
            aria-label={t.notes.fromTemplate}
            value=""
            onChange={(e) => {
              const id = e.currentTarget.value;
              e.currentTarget.value = "";
              if (id) void store.createFromTemplate(id, t.notes.untitled);
            }}
          >
            <option value="">{t.notes.fromTemplate}</option>
            {templates.map((n) => (
              <option key={n.id} value={n.id}>
                {n.title}
              </option>
            ))}
          </select>
        )}
        <button type="button" class="link" id="note-daily-choices" aria-expanded={open} onClick={() => setOpen(!open)}>
          {t.notes.dailyChoices}
        </button>
      </div>
      {open && (
        <div class="daily-choices" id="daily-choices">
          <label>
            {t.notes.dailyPattern}
            <input
              type="text"
              id="daily-pattern"
              value={choices.pattern}
              title={t.notes.dailyPatternHint}
              onChange={(e) => store.setDaily({ ...choices, pattern: e.currentTarget.value })}
            />
          </label>
          <label>
            {t.notes.templatesFolder}
            <input
              type="text"
              id="daily-templates-folder"
              value={choices.templatesFolder}
              onChange={(e) => store.setDaily({ ...choices, templatesFolder: e.currentTarget.value })}
            />
          </label>
          <label>
            {t.notes.dailyTemplate}
            <select
              id="daily-template"
              value={choices.templateId ?? ""}
              onChange={(e) => store.setDaily({ ...choices, templateId: e.currentTarget.value || null })}
            >
              <option value="">{t.notes.noTemplate}</option>
              {templates.map((n) => (
                <option key={n.id} value={n.id}>
                  {n.title}
                </option>
              ))}
            </select>
          </label>
          {templates.length === 0 && <p class="muted">{t.notes.noTemplates(choices.templatesFolder)}</p>}
        </div>
      )}
    </div>
  );
}
