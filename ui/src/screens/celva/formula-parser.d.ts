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
  }
  export class FormulaError extends Error {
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
