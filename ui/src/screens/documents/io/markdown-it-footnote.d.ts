// markdown-it-footnote ships no types of its own: a markdown-it plugin.

declare module "markdown-it-footnote" {
  import type MarkdownIt from "markdown-it";
  const footnote: (md: MarkdownIt) => void;
  export default footnote;
}
