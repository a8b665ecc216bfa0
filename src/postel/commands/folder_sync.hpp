#pragma once
// A folder's synchronisation, for the commands beyond the local copy's own (the .mbox import
// lists what it brought in).

#include <string>

#include "ipc/task.hpp"
#include "postel/commands/account_child.hpp"
#include "postel/records.hpp"

namespace vx::postel {

// The folder brought up to date with the server: what changed here told first, then its
// messages synchronised, as many steps as one command takes.
Task<Result<MailSyncReport>> synchronise_folder(Holder h, std::string folder_id);

}  // namespace vx::postel
