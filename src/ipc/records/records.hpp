#pragma once
// Every result and argument record of every module.

#include "ipc/records/accounts.hpp"
#include "ipc/records/common.hpp"
#include "ipc/records/documents.hpp"
#include "ipc/records/notes.hpp"
