// The first interface: account creation (with the one-time recovery phrase), login, logout and
// the home page. Every exchange with the core goes through window.__VALTRIX__.invoke.

const core = window.__VALTRIX__;
const root = document.getElementById("app");

const MODULES = [
  ["Scribo", "Écriture et documents"],
  ["Nuvra", "Notes reliées"],
  ["Celva", "Tableur"],
  ["Dayra", "Agenda"],
  ["Plan d'action", "Tâches et projets"],
  ["Filra", "Fichiers"],
  ["Slidra", "Présentations"],
  ["Mindro", "Assistant IA"],
  ["Analyse", "Tableaux de bord"],
  ["Postel", "Courrier"],
];

function errorText(e) {
  if (e && typeof e === "object" && typeof e.message === "string") return e.message;
  if (typeof e === "string") return e;
  return "Erreur inattendue";
}

function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k.startsWith("on")) el.addEventListener(k.slice(2), v);
    else el.setAttribute(k, v);
  }
  for (const c of children) el.append(c);
  return el;
}

function field(label, name, type = "text", extra = {}) {
  return h("label", {}, label, h("input", { name, type, required: "", ...extra }));
}

function screen(...children) {
  root.replaceChildren(h("div", { class: "card" }, h("div", { class: "brand" }, "VALTRIX"), ...children));
}

function formView(title, fields, submitText, onSubmit, footer) {
  const error = h("p", { class: "error", role: "alert" });
  const button = h("button", { type: "submit" }, submitText);
  const form = h("form", {
    onsubmit: async (ev) => {
      ev.preventDefault();
      error.textContent = "";
      button.disabled = true;
      try {
        await onSubmit(Object.fromEntries(new FormData(form)));
      } catch (e) {
        error.textContent = errorText(e);
      } finally {
        button.disabled = false;
      }
    },
  }, ...fields, error, button);
  screen(h("h1", {}, title), form, ...(footer ? [footer] : []));
}

function showCreate() {
  formView("Bienvenue", [
    h("p", { class: "muted" }, "Créez votre compte local. Vos données restent chiffrées sur cet ordinateur."),
    field("Nom affiché", "displayName", "text", { autocomplete: "name" }),
    field("Adresse électronique", "email", "email", { autocomplete: "email" }),
    field("Mot de passe", "password", "password", { minlength: "8", autocomplete: "new-password" }),
    field("Confirmer le mot de passe", "confirm", "password", { minlength: "8", autocomplete: "new-password" }),
  ], "Créer mon compte", async (v) => {
    if (v.password !== v.confirm) throw "Les mots de passe ne correspondent pas";
    const r = await core.invoke("cmd_auth_create_user", {
      email: v.email, displayName: v.displayName, password: v.password,
    });
    showRecovery(r.recovery_phrase);
  });
}

function showRecovery(phrase) {
  const words = String(phrase || "").split(/\s+/).filter(Boolean);
  const list = h("ol", { class: "phrase" }, ...words.map((w) => h("li", {}, w)));
  const ok = h("input", { type: "checkbox", id: "noted" });
  const go = h("button", { disabled: "", onclick: () => { list.remove(); showLogin(); } }, "Continuer");
  ok.addEventListener("change", () => { go.disabled = !ok.checked; });
  screen(
    h("h1", {}, "Votre phrase de récupération"),
    h("p", {}, "Recopiez ces mots dans l'ordre et gardez-les en lieu sûr. Ils ne seront plus jamais affichés : sans eux, un mot de passe oublié rend vos données illisibles."),
    list,
    h("label", { class: "check" }, ok, "J'ai noté ma phrase de récupération"),
    go,
  );
}

function showLogin() {
  formView("Connexion", [
    field("Adresse électronique", "email", "email", { autocomplete: "email" }),
    field("Mot de passe", "password", "password", { autocomplete: "current-password" }),
  ], "Se connecter", async (v) => {
    await core.invoke("cmd_auth_login", { email: v.email, password: v.password });
    await showHome();
  }, h("p", { class: "muted" }, h("a", { href: "#", onclick: (e) => { e.preventDefault(); openHelp("guide/onboarding"); } }, "Aide")));
}

async function openHelp(page) {
  try { await core.invoke("cmd_help_open", { page }); } catch (e) { console.warn(errorText(e)); }
}

async function showHome() {
  const profile = await core.invoke("cmd_auth_get_profile", {});
  const grid = h("ul", { class: "modules" }, ...MODULES.map(([name, what]) =>
    h("li", {}, h("strong", {}, name), h("span", {}, what))));
  root.replaceChildren(h("div", { class: "home" },
    h("header", {},
      h("div", { class: "brand" }, "VALTRIX"),
      h("span", { class: "who" }, profile.display_name || profile.email || ""),
      h("button", { class: "ghost", onclick: () => openHelp("") }, "Aide"),
      h("button", { class: "ghost", onclick: async () => {
        try { await core.invoke("cmd_auth_logout", {}); } finally { showLogin(); }
      } }, "Se déconnecter")),
    h("h1", {}, "Bonjour " + (profile.display_name || "")),
    h("p", { class: "muted" }, "Choisissez un module pour commencer."),
    grid));
}

async function start() {
  if (!core) {
    screen(h("p", { class: "error" }, "Pont avec l'application indisponible."));
    return;
  }
  try {
    const first = await core.invoke("cmd_auth_is_first_launch", {});
    if (first) showCreate();
    else showLogin();
  } catch (e) {
    screen(h("p", { class: "error" }, errorText(e)));
  }
}

core && core.listen("app://before-quit", () => core.invoke("cmd_app_ready_to_quit", {}).catch(() => {}));
start();
