#pragma once
// What other modules may use of the slide decks: the deck store and its limits. Decks, their
// versions and overlays are otherwise reached only through the cmd_slidra_ commands.

#include "slidra/store/deck_rules.hpp"
#include "slidra/store/deck_store.hpp"
