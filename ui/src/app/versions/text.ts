// Texts shared by the version lists of documents, spreadsheets and decks.

export const tv = {
  rename: "Renommer",
  remove: "Supprimer",
  label: "Nom de la version",
  save: "Enregistrer",
  cancel: "Annuler",
  removeAsk: (what: string) => `Supprimer la version «\u00a0${what}\u00a0»\u202f? Elle ne pourra pas être retrouvée.`,
  none: "Aucune version",
  summary: (versions: number, milestone: string | null, variants: number) =>
    [
      versions === 0 ? null : versions === 1 ? "1 version" : `${versions} versions`,
      milestone ? `jalon «\u00a0${milestone}\u00a0»` : null,
      variants === 0 ? null : variants === 1 ? "1 variante" : `${variants} variantes`,
    ]
      .filter(Boolean)
      .join(" · "),
};
