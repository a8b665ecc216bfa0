#pragma once
// The records of sync that travel on the wire: those of its commands (the target chosen, the
// connection tried, the status, a join, the cells edited on two machines), compiled once in commands/sync_records.cpp.

#include "sync/commands/conflict_records.hpp"
#include "sync/commands/sync_records.hpp"

#define VX_SYNC_RECORDS(X) VX_SYNC_COMMAND_RECORDS(X) VX_SYNC_CONFLICT_RECORDS(X)
