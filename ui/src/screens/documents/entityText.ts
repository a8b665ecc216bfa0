// Texts of the entity page of the story bible.

export const te = {
  back: "Bible du document",
  open: (name: string) => `Ouvrir la page de ${name}`,
  name: "Nom",
  description: "Description",
  colour: "Couleur",
  save: "Enregistrer",
  saved: "Enregistré.",
  facts: "Faits",
  noFacts: "Aucun fait sur cette entité.",
  mentions: "Mentions dans le texte",
  noMentions: "Le texte ne la mentionne pas encore.",
  here: "dans ce document",
  inDocument: (title: string) => `dans «\u00a0${title}\u00a0»`,
  deleted: (n: number) => (n === 1 ? "1 entité supprimée" : `${n} entités supprimées`),
  restore: "Restaurer",
};
