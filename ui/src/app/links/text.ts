// Texts of the notes and tasks shown beside a document, a spreadsheet, an event or a file.

import type { ActionStatus } from "../../core/records";

/** The names of a task's states, the same beside an artefact as in the tasks screen. */
export const taskStatuses = {
  todo: "À faire",
  in_progress: "En cours",
  waiting: "En attente",
  done: "Terminée",
  cancelled: "Annulée",
} satisfies Record<ActionStatus, string>;

export const tk = {
  notes: "Notes liées",
  noNotes: "Aucune note ne renvoie ici.",
  linkNote: "Lier une note…",
  search: "Chercher une note à lier",
  noHit: "Aucune note de ce nom.",
  unlink: (title: string) => `Retirer le lien avec ${title}`,
  inTrash: (n: number) => (n === 1 ? "1 note liée est à la corbeille." : `${n} notes liées sont à la corbeille.`),
  tasks: "Tâches",
  count: (n: number) => (n === 0 ? "Aucune tâche" : n === 1 ? "1 tâche" : `${n} tâches`),
  noTasks: "Aucune tâche ne part d'ici.",
  newTask: "Nouvelle tâche liée",
  newTaskTitle: "Titre de la tâche",
  add: "Ajouter",
  // Read with a status the core may add later, hence shown as it is when it has no name here.
  statuses: taskStatuses as Record<string, string>,
  toTasks: "Voir dans les tâches",
};
