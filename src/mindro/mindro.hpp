#pragma once
// What other modules may use of the AI assistant: the audit-log writer and its task-type label
// rule (the MCP bridge records each tool call with them), the key-sending rules, and the tools over
// the user's own notes, documents, events and tasks that the MCP server answers itself.

#include "mindro/chat_client/chat_client.hpp"
#include "mindro/own_data/own_data.hpp"
#include "mindro/store/audit.hpp"
