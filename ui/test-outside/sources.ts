// Sources written by hand, the same document as the sample's (without its picture), for the
// outside programs to turn into the files the import must read back the same.

export const SOURCE_MD = `# Rapport annuel

Un texte avec du **gras**, de l'*italique*, du [souligné]{.underline}, du ~~barré~~, du \`code\` et un [lien](https://example.org/).

## Les listes

- Premier point
- Deuxième point
  - Sous-point A
  - Sous-point B

1. Étape une
2. Étape deux
3. Étape trois

> Une citation qui compte.

\`\`\`
let x = 1;
let y = 2;
\`\`\`

## Le tableau

| Ville | Pays | Habitants |
| --- | --- | --- |
| Lyon | France | 522 000 |
| Genève | Suisse | 203 000 |

Fin du rapport.
`;

export const SOURCE_HTML = `<!DOCTYPE html>
<html lang="fr"><head><meta charset="utf-8"><title>Rapport</title></head><body>
<h1>Rapport annuel</h1>
<p>Un texte avec du <b>gras</b>, de l'<i>italique</i>, du <u>souligné</u>, du <s>barré</s>, du <code>code</code> et un <a href="https://example.org/">lien</a>.</p>
<h2>Les listes</h2>
<ul><li>Premier point</li><li>Deuxième point<ul><li>Sous-point A</li><li>Sous-point B</li></ul></li></ul>
<ol><li>Étape une</li><li>Étape deux</li><li>Étape trois</li></ol>
<blockquote><p>Une citation qui compte.</p></blockquote>
<pre>let x = 1;
let y = 2;</pre>
<h2>Le tableau</h2>
<table><thead><tr><th>Ville</th><th>Pays</th><th>Habitants</th></tr></thead>
<tbody><tr><td>Lyon</td><td>France</td><td>522 000</td></tr><tr><td>Genève</td><td>Suisse</td><td>203 000</td></tr></tbody></table>
<p>Fin du rapport.</p>
</body></html>
`;
