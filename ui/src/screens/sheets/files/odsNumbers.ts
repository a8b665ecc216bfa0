// Number formats as OpenDocument writes them (number:number-style, percentage-style,
// currency-style, date-style, time-style: a number's digits and grouping, texts, the parts of a
// date) and as format texts ("#,##0.00", "0.0%", '#,##0.00" €"', "DD/MM/YYYY"), both ways. What
// a style cannot say as a text (or the reverse) is left to the cell's kind.

const NUMBER = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
const STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
const FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";

const attr = (e: Element, name: string) => (e.hasAttributeNS(NUMBER, name) ? e.getAttributeNS(NUMBER, name) : null);

function kids(e: Element): Element[] {
  const out: Element[] = [];
  for (let n = e.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) out.push(n as Element);
  return out;
}

/** A literal text of a format: plain when it is a character formats leave alone, else quoted. */
const literal = (t: string) =>
  /^[ /.:,\-()]+$/.test(t) && !t.includes(",") ? t : t === "%" ? "%" : `"${t.replace(/"/g, "")}"`;

function digits(e: Element): string {
  const decimals = Number(attr(e, "decimal-places") ?? "0");
  const minDecimals = Number(attr(e, "min-decimal-places") ?? String(decimals));
  const minInt = Number(attr(e, "min-integer-digits") ?? "1");
  const grouping = attr(e, "grouping") === "true";
  let int = "0".repeat(Math.max(0, minInt)) || "#";
  if (grouping)
    int =
      int.length >= 4 ? int.replace(/^(\d*)(\d{3})$/, "$1,$2") : `#,${"#".repeat(Math.max(0, 3 - int.length))}${int}`;
  const frac = "0".repeat(Math.min(minDecimals, decimals)) + "#".repeat(Math.max(0, decimals - minDecimals));
  return frac ? `${int}.${frac}` : int;
}

/** One number style element as a format text's section; null when it has parts not read here. */
function section(style: Element): string | null {
  let out = "";
  for (const k of kids(style)) {
    switch (k.localName) {
      case "number":
        out += digits(k);
        break;
      case "scientific-number": {
        const d = digits(k);
        out += `${d}E+${"0".repeat(Number(attr(k, "min-exponent-digits") ?? "2"))}`;
        break;
      }
      case "fraction":
        out += `# ${"?".repeat(Number(attr(k, "min-numerator-digits") ?? "1"))}/${"?".repeat(Number(attr(k, "min-denominator-digits") ?? "1"))}`;
        break;
      case "text":
        out += literal(k.textContent ?? "");
        break;
      case "currency-symbol":
        out += `"${k.textContent ?? ""}"`;
        break;
      case "day":
        out += attr(k, "style") === "long" ? "DD" : "D";
        break;
      case "month":
        out +=
          attr(k, "textual") === "true"
            ? attr(k, "style") === "long"
              ? "MMMM"
              : "MMM"
            : attr(k, "style") === "long"
              ? "MM"
              : "M";
        break;
      case "year":
        out += attr(k, "style") === "long" ? "YYYY" : "YY";
        break;
      case "day-of-week":
        out += attr(k, "style") === "long" ? "NNNN" : "NN";
        break;
      case "hours":
        out += attr(k, "style") === "long" ? "HH" : "H";
        break;
      case "minutes":
        out += attr(k, "style") === "long" ? "MM" : "M";
        break;
      case "seconds":
        out += attr(k, "style") === "long" ? "SS" : "S";
        break;
      case "am-pm":
        out += "AM/PM";
        break;
      case "text-content":
        out += "@";
        break;
      case "text-properties": {
        const colour = k.getAttributeNS(FO, "color");
        if (colour?.toLowerCase() === "#ff0000") out = `[RED]${out}`;
        break;
      }
      case "map":
        break;
      default:
        return null;
    }
  }
  // Calc writes a time over 24 hours with its hours in brackets.
  if (style.localName === "time-style" && attr(style, "truncate-on-overflow") === "false")
    out = out.replace(/^(H+)/, "[$1]");
  return out;
}

/** The format text of a number style, following its maps (a negative section); undefined when it cannot be read. */
export function codeOfStyle(style: Element, byName: ReadonlyMap<string, Element>): string | undefined {
  if (style.localName === "boolean-style") return undefined;
  const own = section(style);
  if (own === null) return undefined;
  const maps = kids(style).filter((k) => k.localName === "map");
  const others: string[] = [];
  for (const m of maps) {
    const target = byName.get(m.getAttributeNS(STYLE, "apply-style-name") ?? "");
    const cond = m.getAttributeNS(STYLE, "condition") ?? "";
    const code = target ? section(target) : null;
    if (code === null || code === undefined) return undefined;
    // "value()>=0" for the positive section, the style itself being the negative one, as Calc writes it.
    if (/value\(\)\s*>=\s*0/.test(cond)) others.push(code);
    else others.push(code);
  }
  return others.length ? [...others, own].join(";") : own;
}

// ---- the other way ----

const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const text = (t: string) => (t ? `<number:text>${esc(t)}</number:text>` : "");

/** The number element of a section's digits ("#,##0.00"). */
function numberElement(d: string, tag = "number"): string {
  const [int = "", frac = ""] = d.split(".");
  const decimals = frac.length;
  const min = (frac.match(/0/g) ?? []).length;
  const minInt = (int.match(/0/g) ?? []).length;
  const grouping = int.includes(",") ? ' number:grouping="true"' : "";
  return `<number:${tag} number:decimal-places="${decimals}" number:min-decimal-places="${min}" number:min-integer-digits="${minInt}"${grouping}/>`;
}

interface Built {
  kind: "number" | "percentage" | "currency" | "date" | "time" | "text";
  body: string;
}

/** One section of a format text as a style's children; null when it has parts not written here. */
function build(code: string): Built | null {
  let body = "";
  let kind: Built["kind"] = "number";
  let colour = "";
  let s = code;
  const m = /^\[(RED|Red|red)\]/.exec(s);
  if (m) {
    colour = '<style:text-properties fo:color="#ff0000"/>';
    s = s.slice(m[0].length);
  }
  let lastWasHour = false;
  for (let i = 0; i < s.length;) {
    const rest = s.slice(i);
    let t: RegExpExecArray | null;
    if ((t = /^"([^"]*)"/.exec(rest))) body += text(t[1]!);
    else if ((t = /^\\(.)/.exec(rest))) body += text(t[1]!);
    else if ((t = /^\[\$([^-\]]*)(-[0-9A-Fa-f]+)?\]/.exec(rest))) {
      body += `<number:currency-symbol>${esc(t[1]!)}</number:currency-symbol>`;
      kind = "currency";
    } else if ((t = /^[#0?,]+(\.[#0?]+)?(E\+0+)?/.exec(rest)) && /[#0?]/.test(t[0])) {
      if (t[2]) {
        const [d] = t[0].split("E");
        body += numberElement(d!, "scientific-number").replace(
          "/>",
          ` number:min-exponent-digits="${t[2].length - 2}"/>`,
        );
      } else body += numberElement(t[0]);
    } else if ((t = /^%/.exec(rest))) {
      body += text("%");
      kind = "percentage";
    } else if ((t = /^\[?(h{1,2})\]?/i.exec(rest))) {
      body += `<number:hours${t[1]!.length === 2 ? ' number:style="long"' : ""}/>`;
      if (kind === "number") kind = "time";
      lastWasHour = true;
      i += t[0].length;
      continue;
    } else if ((t = /^(d{3,4}|n{3,4})/i.exec(rest)))
      body += `<number:day-of-week${t[1]!.length === 4 ? ' number:style="long"' : ""}/>`;
    else if ((t = /^d{1,2}/i.exec(rest))) {
      body += `<number:day${t[0].length === 2 ? ' number:style="long"' : ""}/>`;
      kind = "date";
    } else if ((t = /^m{1,4}/i.exec(rest))) {
      const n = t[0].length;
      if (lastWasHour && n <= 2) body += `<number:minutes${n === 2 ? ' number:style="long"' : ""}/>`;
      else {
        body += `<number:month${n === 2 || n === 4 ? ' number:style="long"' : ""}${n >= 3 ? ' number:textual="true"' : ""}/>`;
        kind = "date";
      }
    } else if ((t = /^y{1,4}/i.exec(rest))) {
      body += `<number:year${t[0].length > 2 ? ' number:style="long"' : ""}/>`;
      kind = "date";
    } else if ((t = /^s{1,2}/i.exec(rest)))
      body += `<number:seconds${t[0].length === 2 ? ' number:style="long"' : ""}/>`;
    else if ((t = /^(AM\/PM|A\/P)/i.exec(rest))) body += "<number:am-pm/>";
    else if ((t = /^@/.exec(rest))) {
      body += "<number:text-content/>";
      kind = "text";
    } else if ((t = /^[ /.:\-()]/.exec(rest))) body += text(t[0]);
    else if ((t = /^\[[^\]]*\]/.exec(rest))) {
      /* other bracketed parts (conditions, locales) are not written */
    } else return null;
    if (!/^[ /.:\-()"]/.test(t[0])) lastWasHour = false;
    i += t[0].length;
  }
  if (kind === "time" && /<number:(day|month|year)/.test(body)) kind = "date";
  return { kind, body: colour + body };
}

const TAGS: Record<Built["kind"], string> = {
  number: "number-style",
  percentage: "percentage-style",
  currency: "currency-style",
  date: "date-style",
  time: "time-style",
  text: "text-style",
};

/**
 * A format text as the number styles of an OpenDocument file (the style named `name`, and one
 * for each section before the last, which it maps to); null when it cannot be written.
 */
export function stylesOfCode(code: string, name: string): string | null {
  const sections: string[] = [];
  let cur = "";
  for (let i = 0; i < code.length; i++) {
    const ch = code[i]!;
    if (ch === '"') {
      const j = code.indexOf('"', i + 1);
      cur += code.slice(i, j < 0 ? code.length : j + 1);
      i = j < 0 ? code.length : j;
    } else if (ch === "\\") {
      cur += code.slice(i, i + 2);
      i++;
    } else if (ch === ";") {
      sections.push(cur);
      cur = "";
    } else cur += ch;
  }
  sections.push(cur);
  const built = sections.slice(0, 3).map(build);
  if (built.some((b) => b === null)) return null;
  const [pos, neg, zero] = built as Built[];
  const tag = (b: Built) => TAGS[b.kind];
  if (!neg) return `<number:${tag(pos!)} style:name="${name}">${pos!.body}</number:${tag(pos!)}>`;
  // The last section written is the one a cell falls to; the others are asked for by conditions.
  const parts = [
    `<number:${tag(pos!)} style:name="${name}P0" style:volatile="true">${pos!.body}</number:${tag(pos!)}>`,
  ];
  let maps = `<style:map style:condition="value()&gt;=0" style:apply-style-name="${name}P0"/>`;
  if (zero) {
    parts.push(`<number:${tag(zero)} style:name="${name}P2" style:volatile="true">${zero.body}</number:${tag(zero)}>`);
    maps = `<style:map style:condition="value()&gt;0" style:apply-style-name="${name}P0"/><style:map style:condition="value()=0" style:apply-style-name="${name}P2"/>`;
  }
  // A negative section shows the sign itself when it has one; OpenDocument adds it otherwise.
  parts.push(`<number:${tag(neg)} style:name="${name}">${neg.body}${maps}</number:${tag(neg)}>`);
  return parts.join("");
}
