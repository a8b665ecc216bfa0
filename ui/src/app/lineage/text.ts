// Texts of the lineage panel: artefacts declined for another audience.

export const tl = {
  title: "Déclinaisons",
  derivedFrom: "Déclinaison de",
  forAudience: (a: string) => `pour «\u00a0${a}\u00a0»`,
  none: "Aucune déclinaison pour l'instant.",
  audience: "Public visé (par exemple\u00a0: Conseil d'administration)",
  decline: "Décliner pour ce public",
  declining: "Création de la déclinaison…",
  copyName: (name: string, audience: string) => `${name} — ${audience}`,
  gone: "élément supprimé",
  intro: "Une déclinaison est une copie faite pour un autre public\u202f; elle garde le lien avec son original.",
};
