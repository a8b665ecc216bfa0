export declare function importGraph(src: string): Map<string, string[]>;
export declare function circles(graph: Map<string, string[]>): string[][];
