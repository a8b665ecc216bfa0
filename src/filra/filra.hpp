#pragma once
// What other modules may use of the file manager: the path rules of its index, the category of a
// file, its error frame and its settings store (the saved PDF signatures keep their list there), and
// the search of its index (the search box across modules). Everything else is reached through its
// commands.

#include "filra/flat_view.hpp"
#include "filra/frame.hpp"
#include "filra/paths.hpp"
#include "filra/search.hpp"
#include "filra/store/settings.hpp"
#include "filra/write_chosen.hpp"
