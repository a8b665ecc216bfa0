#pragma once
// What modules may use of the application layer: its managed states (the data folders, the
// opened-files queue), the file-access grant of a path the user chose, the save targets the save
// dialog recorded (and the bytes waiting to be written there), and the external-link rules.

#include "app/external_links.hpp"
#include "app/grant.hpp"
#include "app/save_targets.hpp"
#include "app/states.hpp"
