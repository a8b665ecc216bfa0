#pragma once
// What other modules may call of the contacts module: the addresses written to, collected (the
// mail module tells each message it sends).

#include "carnet/store/contacts.hpp"
