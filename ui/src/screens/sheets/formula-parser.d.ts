// The parts of fast-formula-parser this interface uses.

declare module "fast-formula-parser" {
  export interface CellRef {
    sheet?: string;
    row: number;
    col: number;
  }
  export interface RangeRef {
    sheet?: string;
    from: { row: number; col: number };
    to: { row: number; col: number };
  }
  export interface Position {
    sheet: string;
    row: number;
    col: number;
  }
  export interface Hooks {
    onCell?: (ref: CellRef) => unknown;
    onRange?: (ref: RangeRef) => unknown[][];
    onVariable?: (name: string, sheet: string) => CellRef | RangeRef | null | undefined;
    functions?: Record<string, (...args: unknown[]) => unknown>;
    /** Called with the parser first. */
    functionsNeedContext?: Record<string, (...args: unknown[]) => unknown>;
  }
  export class FormulaError extends Error {
    constructor(error: string);
    static readonly REF: FormulaError;
    readonly error: string;
    details?: unknown;
  }
  export class DepParser {
    constructor(hooks?: Hooks);
    parse(formula: string, position: Position, ignoreError?: boolean): (CellRef | RangeRef)[];
  }
  export default class FormulaParser {
    constructor(hooks?: Hooks);
    parse(formula: string, position: Position, allowReturnArray?: boolean): unknown;
    supportedFunctions(): string[];
    static DepParser: typeof DepParser;
    static FormulaError: typeof FormulaError;
    static MAX_ROW: number;
    static MAX_COLUMN: number;
  }
}

// The engine's lexer, whose tokens the references are read from (refs.ts).
declare module "fast-formula-parser/grammar/lexing.js" {
  interface LexedToken {
    image: string;
    startOffset: number;
    tokenType: { name: string };
  }
  const lexing: { lex(text: string): { tokens: LexedToken[] } };
  export default lexing;
}

// The parser's number formatter (the TEXT function's), which draws cells with their format text.
declare module "fast-formula-parser/ssf/ssf.js" {
  const SSF: { format(code: string, value: number): string };
  export default SSF;
}
