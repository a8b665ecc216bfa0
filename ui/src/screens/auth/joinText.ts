// Texts of the first launch's « Rejoindre un compte synchronisé » form.

export const tj = {
  link: "Rejoindre un compte synchronisé",
  title: "Rejoindre un compte synchronisé",
  intro:
    "Ce compte existe déjà sur un autre ordinateur qui se synchronise\u00a0: indiquez le même dossier ou le même serveur WebDAV, puis le mot de passe du compte. Ses données arrivent ici, chiffrées comme là-bas.",
  where: "Où le compte se synchronise",
  kindFolder: "Un dossier",
  kindWebdav: "Un serveur WebDAV",
  folder: "Dossier",
  noFolder: "Aucun dossier choisi.",
  chooseFolder: "Choisir un dossier…",
  address: "Adresse du serveur",
  user: "Identifiant du serveur",
  serverPassword: "Mot de passe du serveur",
  with: "Ouvrir le compte avec",
  withPassword: "son mot de passe",
  withPhrase: "sa phrase de récupération",
  email: "Adresse électronique du compte",
  password: "Mot de passe du compte",
  phrase: "Phrase de récupération (24 mots)",
  newPassword: "Nouveau mot de passe pour cet ordinateur",
  confirm: "Confirmer le nouveau mot de passe",
  mismatch: "Les mots de passe ne correspondent pas",
  chooseFirst: "Choisissez d'abord le dossier de synchronisation.",
  go: "Rejoindre",
  back: "Retour",
  // The steps of a join, as they happen.
  steps: {
    join: "Lecture du compte et des données chiffrées… (cela peut prendre un moment)",
    open: "Ouverture de la session…",
    sync: "Activation de la synchronisation sur cet ordinateur…",
  },
  joinedNoSession:
    "Le compte est arrivé sur cet ordinateur, mais l'adresse électronique ne correspond pas\u00a0: connectez-vous avec celle du compte.",
};
