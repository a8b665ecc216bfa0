#pragma once
// The assistant's reach into the user's own data, always on the caller's tenant connection:
// passages of the notes and documents that match a question (found through their existing
// searches, no embedding model), sent with the question where the level allows it; and the tools
// an outside AI client calls over the local MCP server to search and read notes and documents,
// list events in a range and list tasks, and to search everything as the search box does. Nothing
// here writes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

// Whether passages of the user's notes and documents may go with a question: to the local model
// (N1) always; to a cloud provider (N2) only once the user allowed it in the settings
// ("share_own_data": true in providers_json); never at N0.
bool own_data_allowed(const MindroSettings& settings);

// The words of a question worth looking for: at least three letters (two for a number), not one
// of the small words of French and English, each once, at most twelve.
std::vector<std::string> question_words(std::string_view question);

struct OwnDataLimits {
  std::size_t passages = 4;
  std::size_t passage_bytes = 1200;
};

// The best passages of the tenant's live notes and documents for the question: an item holding more
// of its words comes first; each passage is the part of the item's text around the first word found
// (the whole text when it is short), with the item's kind, id and title.
Result<std::vector<ChatSource>> find_own_passages(TenantScopedConn& conn, std::string_view question,
                                                  OwnDataLimits limits = {});

// The system prompt that hands the passages to the model, numbered [1], [2], ... in order.
std::string own_data_system_prompt(const std::vector<ChatSource>& sources);

// ---- tools of the local MCP server over the same data ----

// The descriptors the server lists, in order (names, descriptions, input schemas).
std::vector<Json> own_data_tool_descriptors();
bool is_own_data_tool(std::string_view name);

// A tool's answer: JSON text, or (is_error) why the arguments cannot be answered.
struct OwnDataAnswer {
  std::string text;
  bool is_error = false;
};
Result<OwnDataAnswer> call_own_data_tool(TenantScopedConn& conn, std::string_view name, const Json& arguments);

}  // namespace vx::mindro
