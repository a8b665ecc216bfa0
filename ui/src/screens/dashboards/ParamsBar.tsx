// The dashboard's named parameters: each a name the queries write as $name, a type and a value,
// sent with every query that names it (bound as a value, never written into the SQL). A choice
// is picked from the list its author wrote; a date range gives the queries $name_debut and
// $name_fin.

import type { BiParam } from "../../core/records";
import { t } from "../../core/i18n";
import { useState } from "preact/hooks";
import { PARAM_TYPES, RANGE_ENDS, paramProblem, readChoices, splitRange } from "./logic";
import { dashboardsStore } from "./store";

/** A value as its field holds it once the change is done (a date picker's pick), then every tile again. */
function commit(i: number, value: string) {
  const store = dashboardsStore();
  store.setParam(i, { value });
  void store.runAll();
}

/**
 * A choice's list, one a line. The box keeps the text as typed (a line just begun with Enter, a
 * blank one, a repeat) while the list it gives is taken at each key; it shows the list again as
 * kept when it is left, or when the list changes from elsewhere.
 */
function ChoicesField({ p, i }: { p: BiParam; i: number }) {
  const store = dashboardsStore();
  const choices = p.choices ?? [];
  const kept = choices.join("\n");
  const [draft, setDraft] = useState(kept);
  const shown = readChoices(draft).join("\n") === kept ? draft : kept;
  const typed = (text: string) => {
    setDraft(text);
    store.setParamChoices(i, text);
  };
  return (
    <>
      <label class="field">
        {t.dashboards.paramChoices}
        <textarea
          class="dash-param-choices"
          rows={Math.min(Math.max(choices.length + 1, 2), 6)}
          value={shown}
          onInput={(e) => typed((e.currentTarget as HTMLTextAreaElement).value)}
          onBlur={() => setDraft(kept)}
        />
      </label>
      <label class="field">
        {t.dashboards.paramValue}
        <select
          class="dash-param-value"
          value={p.value}
          onChange={(e) => commit(i, (e.currentTarget as HTMLSelectElement).value)}
        >
          <option value="">{t.dashboards.paramNoChoice}</option>
          {choices.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

function ValueField({ p, i }: { p: BiParam; i: number }) {
  const store = dashboardsStore();
  if (p.type === "choice") return <ChoicesField p={p} i={i} />;
  if (p.type === "date_range") {
    const [from, to] = splitRange(p.value);
    const end = (k: 0 | 1, label: string, value: string) => (
      <label class="field">
        {label}
        <input
          type="date"
          class={`dash-param-${k === 0 ? "from" : "to"}`}
          value={value}
          min={k === 1 ? from || undefined : undefined}
          max={k === 0 ? to || undefined : undefined}
          onChange={(e) => {
            const v = (e.currentTarget as HTMLInputElement).value;
            commit(i, k === 0 ? `${v}/${to}` : `${from}/${v}`);
          }}
        />
      </label>
    );
    return (
      <>
        {end(0, t.dashboards.rangeFrom, from)}
        {end(1, t.dashboards.rangeTo, to)}
        <span class="muted small">{t.dashboards.rangeNames(p.name + RANGE_ENDS[0], p.name + RANGE_ENDS[1])}</span>
      </>
    );
  }
  return (
    <label class="field">
      {t.dashboards.paramValue}
      <input
        type={p.type === "date" ? "date" : p.type === "number" ? "number" : "text"}
        class="dash-param-value"
        lang="fr"
        value={p.value}
        onInput={(e) => store.setParam(i, { value: (e.currentTarget as HTMLInputElement).value })}
        onChange={(e) => commit(i, (e.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

export function ParamsBar() {
  const store = dashboardsStore();
  const params = store.params.value;
  return (
    <section class="dash-params" id="dash-params" aria-label={t.dashboards.params}>
      <h3>{t.dashboards.params}</h3>
      {params.length === 0 && <p class="muted small">{t.dashboards.noParams}</p>}
      {params.map((p, i) => {
        const problem = paramProblem(params, i);
        return (
          <div class="row dash-param" key={i} data-param={p.name}>
            <label class="field">
              {t.dashboards.paramName}
              <input
                type="text"
                class="dash-param-name"
                value={p.name}
                aria-invalid={problem === "name" || problem === "taken"}
                onInput={(e) => store.setParam(i, { name: (e.currentTarget as HTMLInputElement).value.trim() })}
              />
            </label>
            <label class="field">
              {t.dashboards.paramType}
              <select
                class="dash-param-type"
                value={p.type}
                onChange={(e) => store.setParamType(i, (e.currentTarget as HTMLSelectElement).value as BiParam["type"])}
              >
                {PARAM_TYPES.map((k) => (
                  <option key={k} value={k}>
                    {t.dashboards.paramTypes[k]}
                  </option>
                ))}
              </select>
            </label>
            <ValueField p={p} i={i} />
            <button type="button" class="linkish" onClick={() => store.removeParam(i)}>
              {t.dashboards.remove}
            </button>
            {problem && <span class="warn small">{t.dashboards.paramProblems[problem]}</span>}
          </div>
        );
      })}
      <div class="row">
        <button type="button" class="ghost" id="dash-add-param" onClick={store.addParam}>
          {t.dashboards.addParam}
        </button>
        <button type="button" class="ghost" id="dash-run-all" onClick={() => void store.runAll()}>
          {t.dashboards.runAll}
        </button>
      </div>
    </section>
  );
}
