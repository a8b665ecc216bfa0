// A file's bytes made into a workbook by its kind: the one step the worker runs, and the page
// where there is no worker (the tests).

import { readCsv } from "./csv";
import type { BookModel } from "./model";
import { readOds } from "./odsRead";
import { readXlsx } from "./xlsxRead";
import type { ReadRequest } from "./read";

export function parseBook(req: ReadRequest): Promise<BookModel> | BookModel {
  switch (req.kind) {
    case "xlsx":
      return readXlsx(req.bytes);
    case "ods":
      return readOds(req.bytes);
    case "csv":
      return readCsv(req.bytes, req.name, req.lang, req.formulas ?? false).book;
  }
}
