// The calendars beside the local one, in the side panel: each in its colour, with why its last
// refresh failed; a subscription added by its address; a CalDAV account added, its calendars
// chosen, synchronised; the conflicts a sync kept; the due tasks shown in the week and day views.

import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { Busy, ErrorLine } from "../../app/ui";
import { calendarServersStore } from "./servers";
import { cx } from "./text";

const zones = (): string[] => {
  const all = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf;
  return all ? all("timeZone") : ["Europe/Paris", "America/New_York", "UTC"];
};

// One typed field of the side panel's forms.
function Typed(props: { id: string; hint: string; value: string; set: (v: string) => void; secret?: boolean }) {
  return (
    <input
      id={props.id}
      type={props.secret ? "password" : "text"}
      placeholder={props.hint}
      value={props.value}
      onInput={(e) => props.set(e.currentTarget.value)}
    />
  );
}

// The end of a form: what it does, and leaving it.
function FormEnd(props: { id: string; label: string; ready: boolean; onCancel: () => void }) {
  return (
    <p class="row">
      <button type="submit" id={props.id} disabled={!props.ready}>
        {props.label}
      </button>
      <button type="button" class="ghost" onClick={props.onCancel}>
        {cx.cancel}
      </button>
    </p>
  );
}

function AccountChooser(): JSX.Element | null {
  const servers = calendarServersStore();
  const c = servers.choosing.value;
  const [picked, setPicked] = useState<string[]>(() => c?.calendars.map((r) => r.url) ?? []);
  if (!c) return null;
  return (
    <div class="cal-choose" id="cal-choose">
      <p>{cx.chooseCalendars(c.account.display_name)}</p>
      {c.calendars.map((r) => (
        <label key={r.url} class="row">
          <input
            type="checkbox"
            checked={picked.includes(r.url)}
            onChange={(e) =>
              setPicked(e.currentTarget.checked ? [...picked, r.url] : picked.filter((u) => u !== r.url))
            }
          />
          <span class="cal-dot" style={{ background: r.color_hex ?? "#0f766e" }} /> {r.name}
        </label>
      ))}
      <button type="button" id="cal-choose-ok" onClick={() => void servers.chooseCalendars(c.account.id, picked)}>
        {cx.synchronise}
      </button>
    </div>
  );
}

export function CalendarsBox(props: { onChange: () => void }): JSX.Element {
  const servers = calendarServersStore();
  const [url, setUrl] = useState("");
  const [name, setName] = useState("");
  const [server, setServer] = useState("");
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [adding, setAdding] = useState<"none" | "subscription" | "account">("none");
  const done = (ok: boolean) => {
    if (!ok) return;
    setAdding("none");
    props.onChange();
  };
  const p = servers.progress.value;
  return (
    <div class="panel" id="cal-calendars">
      <h3>{cx.calendars}</h3>
      <ul class="cal-calendars">
        <li>
          <span class="cal-dot" style={{ background: "var(--accent, #3b82f6)" }} /> {cx.localCalendar}
        </li>
        {servers.calendars.value.map((c) => (
          <li key={c.id} data-calendar={c.id}>
            <span class="cal-dot" style={{ background: c.color_hex ?? "#3b82f6" }} /> {c.name}{" "}
            <span class="muted small">{c.kind === "subscription" ? cx.subscribed : cx.synchronised}</span>
            <button
              type="button"
              class="link small"
              onClick={() => void servers.refreshCalendar(c.id).then(done)}
              title={cx.refresh}
            >
              ↻
            </button>
            <button
              type="button"
              class="link small"
              aria-label={cx.removeCalendar(c.name)}
              onClick={() => window.confirm(cx.removeCalendar(c.name)) && void servers.removeCalendar(c.id).then(done)}
            >
              ×
            </button>
            {c.kind === "subscription" && (
              <label class="small row">
                <input
                  type="checkbox"
                  checked={c.reminders}
                  onChange={(e) => void servers.setReminders(c.id, e.currentTarget.checked)}
                />
                {cx.subscriptionReminders}
              </label>
            )}
            {c.last_error && <p class="error small">{cx.lastError(c.last_error)}</p>}
          </li>
        ))}
      </ul>
      {servers.accounts.value.map((a) => (
        <p key={a.id} class="small row" data-account={a.id}>
          {a.display_name}
          <button
            type="button"
            class="link small"
            id="cal-sync"
            onClick={() => void servers.syncAccount(a.id).then(done)}
          >
            {cx.synchronise}
          </button>
          <button
            type="button"
            class="link small"
            aria-label={cx.removeAccount(a.display_name)}
            onClick={() =>
              window.confirm(cx.removeAccount(a.display_name)) && void servers.removeAccount(a.id).then(done)
            }
          >
            ×
          </button>
        </p>
      ))}
      {p && (
        <p class="muted small" role="status">
          {cx.syncProgress(p.phase, p.done, p.total)}
        </p>
      )}
      {servers.conflicts.value.map((k) => (
        <div key={k.id} class="cal-conflict" role="alert" data-conflict={k.id}>
          <p>{cx.conflictKept(k.title)}</p>
          <button type="button" class="ghost small" onClick={() => void servers.settle(k.id, "server").then(done)}>
            {cx.keepServer}
          </button>
          <button type="button" class="ghost small" onClick={() => void servers.settle(k.id, "local").then(done)}>
            {cx.keepLocal}
          </button>
        </div>
      ))}
      <AccountChooser key={servers.choosing.value?.account.id ?? "none"} />
      <label class="row small">
        <input
          type="checkbox"
          id="cal-show-tasks"
          checked={servers.showTasks.value}
          onChange={(e) => ((servers.showTasks.value = e.currentTarget.checked), props.onChange())}
        />
        {cx.showTasks}
      </label>
      {servers.zone.value && (
        <label class="field small">
          {cx.floatingZone}
          <select
            id="cal-floating-zone"
            value={servers.zone.value.chosen ?? ""}
            onChange={(e) => void servers.chooseZone(e.currentTarget.value || null).then(done)}
          >
            <option value="">{cx.systemZone(servers.zone.value.chosen ? "" : servers.zone.value.zone)}</option>
            {zones().map((z) => (
              <option key={z} value={z}>
                {z}
              </option>
            ))}
          </select>
        </label>
      )}
      {adding === "none" && (
        <p class="row">
          <button type="button" class="ghost small" id="cal-add-subscription" onClick={() => setAdding("subscription")}>
            {cx.addSubscription}
          </button>
          <button type="button" class="ghost small" id="cal-add-account" onClick={() => setAdding("account")}>
            {cx.addAccount}
          </button>
        </p>
      )}
      {adding === "subscription" && (
        <form
          class="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void servers.subscribe(url.trim(), name).then(done);
          }}
        >
          <Typed id="cal-sub-url" hint={cx.subscriptionUrl} value={url} set={setUrl} />
          <Typed id="cal-sub-name" hint={cx.subscriptionName} value={name} set={setName} />
          <FormEnd id="cal-sub-ok" label={cx.subscribe} ready={!!url.trim()} onCancel={() => setAdding("none")} />
        </form>
      )}
      {adding === "account" && (
        <form
          class="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void servers.addAccount(server.trim(), user.trim(), password).then((ok) => {
              if (ok) {
                setPassword("");
                setAdding("none");
              }
            });
          }}
        >
          <Typed id="cal-dav-server" hint={cx.davServer} value={server} set={setServer} />
          <Typed id="cal-dav-user" hint={cx.davUser} value={user} set={setUser} />
          <Typed id="cal-dav-password" hint={cx.davPassword} value={password} set={setPassword} secret />
          <FormEnd
            id="cal-dav-ok"
            label={cx.connect}
            ready={!!server.trim() && !!user.trim()}
            onCancel={() => setAdding("none")}
          />
        </form>
      )}
      {servers.busy.value && <Busy />}
      <ErrorLine error={servers.error.value} />
    </div>
  );
}
