export declare const VIEWS_CALLING_THE_CORE: readonly string[];
