#pragma once
// What modules may use of the application layer: its managed states (the data folders, the
// opened-files queue), the file-access grant of a path the user chose, and the external-link rules.

#include "app/external_links.hpp"
#include "app/grant.hpp"
#include "app/states.hpp"
