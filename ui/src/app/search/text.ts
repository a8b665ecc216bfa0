// Texts of the search box across modules.

export const st = {
  open: "Rechercher partout",
  shortcut: "Ctrl+K",
  placeholder: "Chercher dans les notes, documents, courriels, événements, tâches, tableurs et fichiers…",
  label: "Rechercher partout",
  close: "Fermer",
  searching: "Recherche…",
  none: "Aucun résultat.",
  failed: "La recherche n'a pas pu se faire ici.",
  incomplete: "Recherche interrompue\u00a0: précisez les mots cherchés.",
  hint: "↑ ↓ pour choisir, Entrée pour ouvrir, Échap pour fermer",
  noTitle: "(sans titre)",
  noSubject: "(sans objet)",
  folder: "Dossier",
  error: "La recherche n'a pas abouti. Réessayez.",
  kinds: {
    note: "Notes",
    document: "Documents",
    mail: "Courrier",
    event: "Agenda",
    task: "Tâches",
    cell: "Tableurs",
    file: "Fichiers",
  } as Record<string, string>,
};
