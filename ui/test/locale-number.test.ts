// Numbers typed in the interface's French: what each form becomes in the cell.

import { describe, expect, it } from "vitest";
import { editText, plainNumber, readLocaleNumber, storedForm } from "../src/screens/celva/localeNumber";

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
