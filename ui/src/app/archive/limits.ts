// What an imported file may hold before it is refused: the sizes of the file, of its unzipped
// parts and of the whole archive unzipped, the depth of its markup, and the time the reading may
// take. A refusal is an ImportRefused whose message is the user's.

import { UserError } from "../../core/errors";

export const IMPORT_LIMITS = {
  /** The file as chosen. */
  fileBytes: 64 * 1024 * 1024,
  /** Every part of an archive, unzipped, added up. */
  unzippedBytes: 256 * 1024 * 1024,
  /** One part of an archive, unzipped. */
  partBytes: 128 * 1024 * 1024,
  /** Parts in an archive. */
  entries: 10_000,
  /** Elements open inside one another in a markup part (a real document stays far below). */
  depth: 200,
  /** The whole reading, in the worker. */
  timeMs: 30_000,
};

export class ImportRefused extends UserError {
  constructor(message: string) {
    super(message);
    this.name = "ImportRefused";
  }
}
