#pragma once
// The kept conversations of the assistant in the tenant's encrypted store: created with their first
// question, listed newest first, renamed, deleted with their messages, searched by the words of
// their messages, and reopened whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

inline constexpr std::size_t kMaxConversationTitleScalars = 120;
inline constexpr std::int64_t kConversationSearchLimit = 50;

// The title a conversation takes from its first question: the first line, trimmed, cut at 80
// characters (with an ellipsis); "Nouvelle conversation" when nothing is left.
std::string title_from_question(std::string_view text);

Result<ConversationSummary> create_conversation(TenantScopedConn& conn, std::string_view title);
// NotFound "conversation {id}" for an id the tenant does not have.
Result<ConversationSummary> get_conversation_summary(TenantScopedConn& conn, std::string_view id);
Result<Conversation> get_conversation(TenantScopedConn& conn, std::string_view id);
// Newest activity first.
Result<std::vector<ConversationSummary>> list_conversations(TenantScopedConn& conn);
// A title blank after trimming or longer than 120 characters is InvalidInput.
Result<ConversationSummary> rename_conversation(TenantScopedConn& conn, std::string_view id, std::string_view title);
Result<void> delete_conversation(TenantScopedConn& conn, std::string_view id);
// The messages holding every word typed (a prefix for the last one), best first; a text without
// a word finds nothing.
Result<std::vector<ConversationHit>> search_conversations(TenantScopedConn& conn, std::string_view typed);

// Takes back a question no answer came for: the message goes, and with it the conversation
// when the question had begun it (nothing else is left in it).
Result<void> withdraw_question(TenantScopedConn& conn, std::string_view conversation_id, std::string_view message_id,
                               bool began_it);

// Appends a message after the conversation's last one and moves its activity time.
Result<ConversationMessage> append_message(TenantScopedConn& conn, std::string_view conversation_id,
                                           const ConversationMessage& message);

}  // namespace vx::mindro
