// The print action's label, the same in every screen that prints.

export const tp = { print: "Imprimer", printing: "Impression", shortcut: "Ou Ctrl+P, le document ouvert." };
