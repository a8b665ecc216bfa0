// Texts of the forgotten-password form of the sign-in screen.

import { count } from "../../core/plural";

export const tr = {
  link: "Mot de passe oublié\u202f?",
  title: "Mot de passe oublié",
  intro:
    "Saisissez les 24 mots de votre phrase de récupération, dans l'ordre, puis choisissez un nouveau mot de passe. Vos données et votre phrase de récupération restent les mêmes.",
  phrase: "Phrase de récupération",
  pasteHint: "Vous pouvez coller les 24 mots d'un coup dans la première case.",
  word: (n: number) => `Mot ${n}`,
  suggestions: "Suggestions",
  /** The boxes filled, and the places of the words the list does not hold (a red box each). */
  count: (n: number, unknown: number[] = []) =>
    (n === 0 ? "Aucun mot saisi sur 24" : `${count(n, "mot saisi")} sur 24`) +
    (unknown.length === 0
      ? ""
      : ` · ${unknown.length === 1 ? "1 mot inconnu" : `${unknown.length} mots inconnus`} (${unknown.length === 1 ? "mot" : "mots"} ${unknown.map((i) => i + 1).join(", ")})`),
  unknownWord: (n: number, w: string) =>
    `Le mot ${n} («\u00a0${w}\u00a0») n'est pas dans la liste des mots de récupération.`,
  missing: (n: number) => `Il manque ${count(n, "mot")}\u00a0: la phrase en compte 24.`,
  newPassword: "Nouveau mot de passe",
  confirm: "Confirmer le nouveau mot de passe",
  mismatch: "Les mots de passe ne correspondent pas",
  submit: "Changer le mot de passe",
  back: "Retour à la connexion",
  working: "Vérification de la phrase…",
  // The core's refusals, said for this form.
  wrongPhrase:
    "Cette phrase ne correspond pas à ce compte\u00a0: vérifiez chaque mot et leur ordre, tels que vous les avez notés à la création du compte.",
  noAccount: "Aucun compte n'existe encore sur cet ordinateur.",
};
