// The named ranges of a spreadsheet: listed with their scope, added from the selection, edited
// and deleted after a confirmation.

import { useEffect, useState } from "preact/hooks";
import type { NamedRange, Sheet } from "../../core/records";
import type { Ask } from "./store";
import { createNamedRange, deleteNamedRange, updateNamedRange } from "./sideStore";
import type { LastError } from "../../app/lastError";

export function NamesPanel(props: {
  id: string;
  names: NamedRange[];
  sheets: Sheet[];
  suggestion: string;
  sheetId: string | null;
  onChanged: () => void;
  ask: (a: Ask) => void;
  line: LastError;
}) {
  const [editing, setEditing] = useState<NamedRange | null>(null);
  const [form, setForm] = useState({ name: "", ref: props.suggestion, scope: "", description: "" });
  useEffect(() => {
    if (!editing) setForm((f) => ({ ...f, ref: props.suggestion }));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new suggestion fills the form unless a name is being edited; an edit's end keeps it
  }, [props.suggestion]);
  const edit = (n: NamedRange | null) => {
    setEditing(n);
    setForm(
      n
        ? { name: n.name, ref: n.range_ref, scope: n.sheet_id ?? "", description: n.description ?? "" }
        : { name: "", ref: props.suggestion, scope: "", description: "" },
    );
  };
  const save = async () => {
    await props.line.attempt(async () => {
      if (editing)
        await updateNamedRange(editing.id, {
          name: form.name,
          range_ref: form.ref,
          description: form.description.trim() ? form.description : null,
        });
      else
        await createNamedRange({
          spreadsheet_id: props.id,
          sheet_id: form.scope || null,
          name: form.name,
          range_ref: form.ref,
          ...(form.description.trim() ? { description: form.description } : {}),
        });
      edit(null);
      props.onChanged();
    });
  };
  const remove = (n: NamedRange) =>
    props.ask({
      text: `Supprimer le nom «\u00a0${n.name}\u00a0»\u202f? Les formules qui l'utilisent afficheront #NAME?.`,
      yes: "Supprimer le nom",
      run: async () => {
        await deleteNamedRange(n.id);
        if (editing?.id === n.id) edit(null);
        props.onChanged();
      },
    });
  const scopeName = (n: NamedRange) => props.sheets.find((s) => s.id === n.sheet_id)?.name ?? "Classeur";
  return (
    <aside class="panel side-panel" id="sheet-names">
      <h2>Plages nommées</h2>
      {props.names.length === 0 && (
        <p class="muted">Aucun nom. Un nom remplace une référence dans les formules, comme =SUM(revenus).</p>
      )}
      <ul class="names-list" id="sheet-names-list">
        {props.names.map((n) => (
          <li key={n.id} data-name={n.name}>
            <span>
              <strong>{n.name}</strong> <code>{n.range_ref}</code> <span class="muted small">({scopeName(n)})</span>
              {n.description && <span class="muted small block">{n.description}</span>}
            </span>
            <span class="row">
              <button type="button" class="ghost" onClick={() => edit(n)}>
                Modifier
              </button>
              <button type="button" class="ghost" onClick={() => remove(n)}>
                Supprimer
              </button>
            </span>
          </li>
        ))}
      </ul>
      <form
        class="stack"
        id="sheet-name-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h3>{editing ? `Modifier «\u00a0${editing.name}\u00a0»` : "Nouveau nom"}</h3>
        <input
          name="name"
          aria-label="Nom"
          placeholder="Nom (lettres, chiffres, _)"
          value={form.name}
          onInput={(e) => setForm({ ...form, name: e.currentTarget.value })}
        />
        <input
          name="ref"
          aria-label="Plage"
          placeholder="A1 ou A1:B10"
          value={form.ref}
          onInput={(e) => setForm({ ...form, ref: e.currentTarget.value })}
        />
        <select
          name="scope"
          aria-label="Portée"
          value={form.scope}
          disabled={!!editing}
          onChange={(e) => setForm({ ...form, scope: e.currentTarget.value })}
        >
          <option value="">Classeur (première feuille)</option>
          {props.sheets.map((s) => (
            <option key={s.id} value={s.id}>
              Feuille {s.name}
            </option>
          ))}
        </select>
        <input
          name="description"
          aria-label="Description"
          placeholder="Description (facultative)"
          value={form.description}
          onInput={(e) => setForm({ ...form, description: e.currentTarget.value })}
        />
        <div class="row">
          <button type="submit" id="sheet-name-save" disabled={!form.name.trim() || !form.ref.trim()}>
            {editing ? "Enregistrer" : "Ajouter le nom"}
          </button>
          {editing && (
            <button type="button" class="ghost" onClick={() => edit(null)}>
              Annuler
            </button>
          )}
        </div>
      </form>
    </aside>
  );
}
