// The dashboard's named parameters: each a name the queries write as $name, a type and a value,
// sent with every query that names it (bound as a value, never written into the SQL).

import { t } from "../../core/i18n";
import { validParamName } from "./logic";
import * as store from "./store";

export function ParamsBar() {
  const params = store.params.value;
  return (
    <section class="dash-params" id="dash-params" aria-label={t.dashboards.params}>
      <h3>{t.dashboards.params}</h3>
      {params.length === 0 && <p class="muted small">{t.dashboards.noParams}</p>}
      {params.map((p, i) => (
        <div class="row dash-param" key={i} data-param={p.name}>
          <label class="field">
            {t.dashboards.paramName}
            <input
              type="text"
              class="dash-param-name"
              value={p.name}
              aria-invalid={!validParamName(p.name)}
              onInput={(e) => store.setParam(i, { name: (e.currentTarget as HTMLInputElement).value.trim() })}
            />
          </label>
          <label class="field">
            {t.dashboards.paramType}
            <select
              class="dash-param-type"
              value={p.type}
              onChange={(e) =>
                store.setParam(i, { type: (e.currentTarget as HTMLSelectElement).value as typeof p.type, value: "" })
              }
            >
              {(["text", "date", "number"] as const).map((k) => (
                <option key={k} value={k}>
                  {t.dashboards.paramTypes[k]}
                </option>
              ))}
            </select>
          </label>
          <label class="field">
            {t.dashboards.paramValue}
            <input
              type={p.type === "date" ? "date" : p.type === "number" ? "number" : "text"}
              class="dash-param-value"
              lang="fr"
              value={p.value}
              onInput={(e) => store.setParam(i, { value: (e.currentTarget as HTMLInputElement).value })}
              onChange={(e) => {
                // The value as the field holds it once the change is done (a date picker's pick).
                store.setParam(i, { value: (e.currentTarget as HTMLInputElement).value });
                void store.runAll();
              }}
            />
          </label>
          <button type="button" class="linkish" onClick={() => store.removeParam(i)}>
            {t.dashboards.remove}
          </button>
          {!validParamName(p.name) && <span class="warn small">{t.dashboards.paramNameInvalid}</span>}
        </div>
      ))}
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
