// Texts of the panel that receives files handed to the application.

export const to = {
  opening: (name: string) => `Ouverture de « ${name} »…`,
  refused: (name: string) =>
    `« ${name} » n'a pas été ouvert : ce fichier se trouve dans un dossier de l'application ou du système, que VALTRIX n'ouvre pas.`,
  unknown: (name: string) =>
    `VALTRIX n'ouvre pas ce type de fichier : « ${name} ». Il ouvre les PDF, les agendas .ics et les données CSV ou Parquet.`,
  unreadable: (name: string, why: string) => `« ${name} » n'a pas pu être ouvert : ${why}`,
  icsAsk: (name: string) => `Importer les événements de « ${name} » dans l'agenda ?`,
  icsDone: (name: string, n: number, conflicts: number, errors: number) =>
    `« ${name} » : ` +
    (n === 0 ? "Aucun événement importé" : n === 1 ? "1 événement importé" : `${n} événements importés`) +
    (conflicts ? `, ${conflicts} déjà présent${conflicts > 1 ? "s" : ""}` : "") +
    (errors ? `, ${errors} illisible${errors > 1 ? "s" : ""}` : "") +
    ".",
  sourceAsk: (name: string) => `Ajouter « ${name} » comme source d'un tableau de bord ?`,
  import: "Importer",
  add: "Ajouter",
  cancel: "Annuler",
  ok: "Fermer",
  toCalendar: "Voir l'agenda",
  title: "Fichier ouvert",
};
