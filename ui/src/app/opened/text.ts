// Texts of the panel that receives files handed to the application.

export const to = {
  opening: (name: string) => `Ouverture de «\u00a0${name}\u00a0»…`,
  refused: (name: string) =>
    `«\u00a0${name}\u00a0» n'a pas été ouvert\u00a0: ce fichier se trouve dans un dossier de l'application ou du système, que VALTRIX n'ouvre pas.`,
  unknown: (name: string) =>
    `VALTRIX n'ouvre pas ce type de fichier\u00a0: «\u00a0${name}\u00a0». Il ouvre les PDF, les agendas .ics et les données CSV ou Parquet.`,
  unreadable: (name: string, why: string) => `«\u00a0${name}\u00a0» n'a pas pu être ouvert\u00a0: ${why}`,
  icsAsk: (name: string) => `Importer les événements de «\u00a0${name}\u00a0» dans l'agenda\u202f?`,
  icsDone: (name: string, n: number, conflicts: number, errors: number) =>
    `«\u00a0${name}\u00a0»\u00a0: ` +
    (n === 0 ? "Aucun événement importé" : n === 1 ? "1 événement importé" : `${n} événements importés`) +
    (conflicts ? `, ${conflicts} déjà présent${conflicts > 1 ? "s" : ""}` : "") +
    (errors ? `, ${errors} illisible${errors > 1 ? "s" : ""}` : "") +
    ".",
  sourceAsk: (name: string) => `Ajouter «\u00a0${name}\u00a0» comme source d'un tableau de bord\u202f?`,
  import: "Importer",
  add: "Ajouter",
  cancel: "Annuler",
  ok: "Fermer",
  toCalendar: "Voir l'agenda",
  title: "Fichier ouvert",
};
