#pragma once
// What other modules may call of the spreadsheet module: the store operations on spreadsheets,
// sheets, cells and formats,
// settings, edits of several kinds in one transaction, structural changes and snapshots, named ranges,
// duplication and the templates, the shared checks, and the search of the cells' words (the search
// box across modules).

#include "celva/checks.hpp"
#include "celva/duplicate/duplicate.hpp"
#include "celva/named_ranges/checks.hpp"
#include "celva/payload.hpp"
#include "celva/store/cells.hpp"
#include "celva/store/common.hpp"
#include "celva/store/edits.hpp"
#include "celva/store/layout.hpp"
#include "celva/store/named_ranges.hpp"
#include "celva/store/search.hpp"
#include "celva/store/settings.hpp"
#include "celva/store/snapshots.hpp"
#include "celva/store/spreadsheets.hpp"
#include "celva/store/structure.hpp"
#include "celva/templates/registry/catalogue.hpp"
#include "celva/templates/registry/creation.hpp"
