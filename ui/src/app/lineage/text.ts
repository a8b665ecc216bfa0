// Texts of the lineage panel: artefacts declined for another audience.

export const tl = {
  title: "Déclinaisons",
  derivedFrom: "Déclinaison de",
  forAudience: (a: string) => `pour « ${a} »`,
  none: "Aucune déclinaison pour l'instant.",
  audience: "Public visé (par exemple : Conseil d'administration)",
  decline: "Décliner pour ce public",
  declining: "Création de la déclinaison…",
  copyName: (name: string, audience: string) => `${name} — ${audience}`,
  gone: "élément supprimé",
  intro: "Une déclinaison est une copie faite pour un autre public ; elle garde le lien avec son original.",
};
