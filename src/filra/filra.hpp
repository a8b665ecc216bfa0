#pragma once
// What other modules may use of the file manager: the path rules of its index and the category
// of a file. Everything else is reached through its commands.

#include "filra/flat_view.hpp"
#include "filra/paths.hpp"
