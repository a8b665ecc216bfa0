import type { Rule } from "eslint";
export declare function screenOf(file: string, root?: string): string | null;
export declare const screenBounds: Rule.RuleModule;
