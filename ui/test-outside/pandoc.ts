// Pandoc's reading of a file (its JSON syntax tree) as the outline the documents' tests compare:
// block kinds with their text, and the marks of each run.

type P = { t: string; c?: unknown };

function inlines(list: P[], marks: string[] = [], out: { text: string; marks: string[] }[] = []) {
  const push = (text: string, mk: string[]) => {
    const last = out[out.length - 1];
    const key = [...mk].sort().join("+");
    if (last && last.text !== "<hard_break>" && [...last.marks].sort().join("+") === key) last.text += text;
    else out.push({ text, marks: [...mk] });
  };
  let underline = false;
  for (const i of list) {
    const m = underline ? [...marks, "underline"] : marks;
    switch (i.t) {
      case "Str":
        push(i.c as string, m);
        break;
      case "Space":
      case "SoftBreak":
        push(" ", m);
        break;
      case "LineBreak":
        out.push({ text: "<hard_break>", marks: [] });
        break;
      case "Strong":
        inlines(i.c as P[], [...m, "strong"], out);
        break;
      case "Emph":
        inlines(i.c as P[], [...m, "em"], out);
        break;
      case "Underline":
        inlines(i.c as P[], [...m, "underline"], out);
        break;
      case "Strikeout":
        inlines(i.c as P[], [...m, "strike"], out);
        break;
      case "Code":
        inlines([{ t: "Str", c: (i.c as [unknown, string])[1] }], [...m, "code"], out);
        break;
      case "Link":
        inlines((i.c as [unknown, P[]])[1], [...m, "link"], out);
        break;
      case "Span": {
        const [[, classes], content] = i.c as [[string, string[]], P[]];
        inlines(content, classes.includes("underline") ? [...m, "underline"] : m, out);
        break;
      }
      case "RawInline": {
        const [, html] = i.c as [string, string];
        if (/^<u>$/i.test(html)) underline = true;
        else if (/^<\/u>$/i.test(html)) underline = false;
        break;
      }
      case "Image":
        out.push({ text: "<image>", marks: [] });
        break;
      case "Quoted": {
        const [kind, content] = i.c as [P, P[]];
        const q = kind.t === "DoubleQuote" ? '"' : "'";
        push(q, m);
        inlines(content, m, out);
        push(q, m);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

function line(kind: string, list: P[], depth: number): string {
  const runs = inlines(list)
    .map((r) => (r.marks.length ? `${r.text}[${[...r.marks].sort().join("+")}]` : r.text))
    .join("");
  return `${"  ".repeat(depth)}${kind}: ${runs}`;
}

function blocks(list: P[], depth: number, out: string[]) {
  for (const b of list) {
    switch (b.t) {
      case "Header": {
        const [level, , content] = b.c as [number, unknown, P[]];
        out.push(line(`h${level}`, content, depth));
        break;
      }
      case "Para":
      case "Plain":
        out.push(line("paragraph", b.c as P[], depth));
        break;
      case "CodeBlock":
        out.push(`${"  ".repeat(depth)}code_block: ${(b.c as [unknown, string])[1]}`);
        break;
      case "BlockQuote":
        out.push(`${"  ".repeat(depth)}blockquote`);
        blocks(b.c as P[], depth + 1, out);
        break;
      case "BulletList":
      case "OrderedList": {
        out.push(`${"  ".repeat(depth)}${b.t === "BulletList" ? "bullet_list" : "ordered_list"}`);
        const items = (b.t === "BulletList" ? b.c : (b.c as [unknown, unknown])[1]) as P[][];
        for (const item of items) {
          out.push(`${"  ".repeat(depth + 1)}list_item`);
          blocks(item, depth + 2, out);
        }
        break;
      }
      case "Table": {
        // [attr, caption, colspecs, head, bodies, foot]
        const [, , , head, bodies] = b.c as [unknown, unknown, unknown, [unknown, unknown[]], unknown[]];
        out.push(`${"  ".repeat(depth)}table`);
        const row = (r: unknown, header: boolean) => {
          out.push(`${"  ".repeat(depth + 1)}table_row`);
          const [, cells] = r as [unknown, unknown[]];
          for (const c of cells) {
            const [, , rs, cs, content] = c as [unknown, unknown, number, number, P[]];
            out.push(`${"  ".repeat(depth + 2)}${header ? "table_header" : "table_cell"}(${cs}x${rs})`);
            blocks(content, depth + 3, out);
          }
        };
        for (const r of head[1]) row(r, true);
        for (const body of bodies) {
          const [, , hrows, rows] = body as [unknown, unknown, unknown[], unknown[]];
          for (const r of hrows) row(r, true);
          for (const r of rows) row(r, false);
        }
        break;
      }
      default:
        break;
    }
  }
}

export function pandocOutline(ast: { blocks: P[] }): string[] {
  const out: string[] = [];
  blocks(ast.blocks, 0, out);
  return out;
}
