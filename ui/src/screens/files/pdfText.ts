// The words of the PDF viewer's zoom, print and signed copy.

export const tpdf = {
  zoomOut: "Zoom arrière",
  zoomIn: "Zoom avant",
  zoom: "Zoom",
  fitWidth: "Pleine largeur",
  fitPage: "Page entière",
  percent: (p: number) => `${Math.round(p)} %`,
  print: "Imprimer…",
  printing: (i: number, n: number) => `Préparation de l'impression\u00a0: page ${i} sur ${n}…`,
  signCopy: "Enregistrer une copie signée…",
  signing: "Copie signée en cours…",
  signTitle: "Enregistrer une copie signée",
  signFilter: "Document PDF (.pdf)",
  signedName: (name: string) => `${name.replace(/\.pdf$/i, "")} (signé).pdf`,
  signed: (path: string) => `Copie signée enregistrée\u00a0: ${path}`,
  sameFile: "Choisissez un autre nom\u00a0: la copie signée ne remplace pas le PDF d'origine.",
  tooLong: "La copie signée prend trop de temps\u00a0: elle a été abandonnée.",
  placedNote:
    "Les signatures placées sont dessinées dans une copie du PDF avec «\u00a0Enregistrer une copie signée…\u00a0»\u202f; le fichier d'origine n'est pas modifié.",
};
