// The views under src/screens/ that still call the core themselves, each to move its calls into its
// screen's store: the list only shrinks. The lint refuses core/client in every other view, and
// test/views-core.test.ts refuses a listed view that no longer imports it (take it off the list).
export const VIEWS_CALLING_THE_CORE = [];
