#pragma once
// Every result and argument record of every module.

#include "ipc/records/accounts.hpp"
#include "ipc/records/calendar.hpp"
#include "ipc/records/common.hpp"
#include "ipc/records/dashboards.hpp"
#include "ipc/records/decks.hpp"
#include "ipc/records/documents.hpp"
#include "ipc/records/files.hpp"
#include "ipc/records/mail.hpp"
#include "ipc/records/mindro.hpp"
#include "ipc/records/notes.hpp"
#include "ipc/records/spreadsheets.hpp"
#include "ipc/records/storage.hpp"
#include "ipc/records/tasks.hpp"
