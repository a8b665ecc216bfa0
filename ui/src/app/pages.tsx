// The frame's own pages: the home page with a tile per module, a module's "bientôt disponible"
// page, and the keyboard shortcuts.

import { t } from "../core/i18n";
import { Icon } from "./icons";
import { MODULES, moduleByKey } from "./modules";
import { navigate } from "./router";
import { profile } from "./session";

export function Home() {
  const p = profile.value;
  return (
    <section class="page home">
      <h1>{t.home.hello(p?.display_name ?? "")}</h1>
      <p class="muted">{t.home.pick}</p>
      <ul class="modules">
        {MODULES.map((m) => (
          <li key={m.key}>
            <button
              type="button"
              class={m.ready ? "tile" : "tile later"}
              id={`tile-${m.key}`}
              onClick={() => navigate(m.route)}
            >
              <Icon name={m.icon} size={26} />
              <strong>{m.label}</strong>
              <span class="tile-name">{m.name}</span>
              <span>{m.what}</span>
              {!m.ready && <em>{t.app.soonTitle}</em>}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function Soon({ module }: { module: string }) {
  const m = moduleByKey(module);
  return (
    <section class="page soon">
      <h1>
        {m ? m.name : module} — {t.app.soonTitle}
      </h1>
      <p>{t.app.soonBody}</p>
      <button type="button" onClick={() => navigate({ screen: "home" })}>
        {t.app.backHome}
      </button>
    </section>
  );
}

export function Shortcuts() {
  return (
    <section class="page">
      <h1>{t.shortcuts.title}</h1>
      {t.shortcuts.groups.map(([where, list]) => (
        <section key={where} class="shortcut-group">
          <h2>{where}</h2>
          <table class="shortcuts">
            <tbody>
              {list.map(([k, what]) => (
                <tr key={k}>
                  <td>
                    <kbd>{k}</kbd>
                  </td>
                  <td>{what}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </section>
  );
}
