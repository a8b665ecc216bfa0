#pragma once
// What other modules may use of the AI assistant: the audit-log writer and its task-type label
// rule (the MCP bridge records each tool call with them), and the key-sending rules.

#include "mindro/chat_client/chat_client.hpp"
#include "mindro/commands/audit.hpp"
