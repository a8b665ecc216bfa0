// What a sync command's refusal says to the user. The sync commands answer their refusals in
// French (a place that does not answer, a login refused, a password that opens nothing, nothing
// to join): those are shown as they come. A refusal without its sentence, or one that still
// carries the engine's own words, is said by its kind; a
// failure of this computer's own is said as every other failure is.

import { CoreError, userMessage } from "../core/errors";

export const syncWords: Record<string, string> = {
  Target: "Le serveur ou le dossier de synchronisation n'a pas pu être utilisé. Vérifiez l'adresse et réessayez.",
  Refused: "Un fichier de l'emplacement de synchronisation a été refusé\u00a0: il ne change rien ici.",
  WrongSecret: "Ce mot de passe n'ouvre pas le compte de cet emplacement de synchronisation.",
  NotSetUp: "La synchronisation n'est pas activée sur cet ordinateur.",
  OtherAccount: "Cet emplacement de synchronisation appartient à un autre compte.",
  AlreadyInitialized: "Un compte existe déjà sur cet ordinateur.",
  InvalidInput: "Vérifiez l'emplacement de synchronisation choisi.",
};

// The engine's words, written for the log, begin in lower case ("unreachable: …", "the target holds
// another account"); the commands' sentences begin as sentences do.
const ENGINE_WORDS = /^[a-z]/;

export function syncMessage(e: unknown): string {
  if (!(e instanceof CoreError)) return userMessage(e);
  const own = syncWords[e.kind];
  if (own === undefined) return userMessage(e);
  return e.detail && !ENGINE_WORDS.test(e.detail) ? e.detail : own;
}
