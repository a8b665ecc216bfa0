// Numbers typed in the interface's French: what each form becomes in the cell.

import { describe, expect, it } from "vitest";
import { editText, plainNumber, readLocaleNumber, serialText, storedForm } from "../src/screens/sheets/localeNumber";

describe("readLocaleNumber", () => {
  const NB = "\u00a0";
  const NNB = "\u202f";
  it.each<[string, string | null, string?]>([
    // typed, the canonical text stored (null: stays text), the format the sign asks for
    ["75,5", "75.5"],
    ["75.5", "75.5"],
    ["-0,25", "-0.25"],
    ["\u22123", "-3"],
    ["+4", "4"],
    [",5", "0.5"],
    ["1 234,5", "1234.5"],
    [`1${NB}234${NB}567,89`, "1234567.89"],
    [`1${NNB}234`, "1234"],
    ["12 €", "12", "currency"],
    [`2${NB}690,00${NB}€`, "2690", "currency"],
    ["12€", "12", "currency"],
    ["12,5 %", "0.125", "percent"],
    ["14,3%", "0.143", "percent"],
    ["1,5e3", "1500"],
    ["  42  ", "42"],
    ["0", "0"],
    ["-0", "0"],
    // not numbers: kept as typed
    ["12 rue", null],
    ["1 23", null],
    ["1234 567", null],
    ["1,2,3", null],
    ["1,5 €%", null],
    ["€", null],
    ["-", null],
    ["", null],
    ["1e999", null],
    ["VRAI", null],
  ])("%j", (typed, text, format) => {
    const got = readLocaleNumber(typed);
    if (text === null) return expect(got).toBeNull();
    expect(got?.text).toBe(text);
    expect(got?.value).toBe(Number(text));
    expect(got?.format).toBe(format);
  });
  it("gives the editor a stored number with the comma, which reads back the same", () => {
    expect(editText("75.5")).toBe("75,5");
    expect(readLocaleNumber(editText("75.5"))?.text).toBe("75.5");
    expect(editText("42")).toBe("42");
    expect(editText("=SUM(A1:A2)*1.5")).toBe("=SUM(A1:A2)*1.5");
    expect(editText("v1.2")).toBe("v1.2");
  });
  it("shows plain numbers with the comma", () => {
    expect(plainNumber(75.5)).toBe("75,5");
    expect(plainNumber(0.1 + 0.2)).toBe("0,3");
    expect(plainNumber(60)).toBe("60");
  });
});

describe("storedForm", () => {
  it.each([
    ["75,5", { value: "75.5", data_type: "number" }],
    ["12,5 %", { value: "0.125", data_type: "number", format: "percent" }],
    ["=SUM(A1:A2)", { value: "=SUM(A1:A2)", data_type: "formula" }],
    ["VRAI", { value: "VRAI", data_type: "boolean" }],
    ["Loyer", { value: "Loyer", data_type: "text" }],
    ["12 rue des Lilas", { value: "12 rue des Lilas", data_type: "text" }],
  ] as const)("%j", (typed, out) => {
    expect(storedForm(typed)).toEqual(out);
  });
});

describe("values typed by the interface's language", () => {
  it.each<[string, "fr" | "en", string, string, string?]>([
    // typed, language, stored text, stored type, format asked for
    ["19/12/2026", "fr", "46375", "date", "date"],
    ["19/12/2026 14:30", "fr", String(46375 + 14.5 / 24), "date", "date"],
    ["1.2.26", "fr", "46054", "date", "date"],
    ["2026-12-19", "fr", "46375", "date", "date"],
    ["14:30", "fr", String(14.5 / 24), "date", "date"],
    ["12,5 %", "fr", "0.125", "number", "percent"],
    ["1 234,5", "fr", "1234.5", "number"],
    ["-3,5 €", "fr", "-3.5", "number", "currency"],
    ["12/19/2026", "en", "46375", "date", "date"],
    ["12/19/2026 2:30 PM", "en", String(46375 + 14.5 / 24), "date", "date"],
    ["12.5%", "en", "0.125", "number", "percent"],
    ["1,234.5", "en", "1234.5", "number"],
    ["-$3.50", "en", "-3.5", "number", "currency"],
    ["$-3.50", "en", "-3.5", "number", "currency"],
    ["1,5", "fr", "1.5", "number"],
    ["1,5", "en", "1,5", "text"],
    // what is no date stays text
    ["31/02/2026", "fr", "31/02/2026", "text"],
    ["19/12/2026", "en", "19/12/2026", "text"],
    ["25:00", "fr", "25:00", "text"],
    ["13:00 PM", "en", "13:00 PM", "text"],
    ["-$-3", "en", "-$-3", "text"],
  ])("%j in %s", (typed, lang, value, data_type, format) => {
    const f = storedForm(typed, lang);
    expect(f.value).toBe(value);
    expect(f.data_type).toBe(data_type);
    expect(f.format).toBe(format);
  });

  it.each<[string, "fr" | "en", string]>([
    ["19/12/2026", "fr", "19/12/2026"],
    ["19/12/2026 14:30", "fr", "19/12/2026 14:30"],
    ["14:30", "fr", "14:30"],
    ["12/19/2026 2:30 PM", "en", "12/19/2026 2:30 PM"],
  ])("a date cell shows %j as typed, and its editor gives it back (%s)", (typed, lang, shown) => {
    const v = storedForm(typed, lang).value;
    expect(serialText(Number(v), lang)).toBe(shown);
    expect(storedForm(editText(v, "date", lang), lang).value).toBe(v);
  });
});
