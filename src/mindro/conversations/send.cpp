#include "mindro/conversations/send.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "ipc/command.hpp"
#include "mindro/chat/chat.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/errors.hpp"
#include "mindro/own_data/own_data.hpp"
#include "mindro/store/conversations.hpp"

namespace vx::mindro {

std::shared_ptr<StopSignal> ChatStreams::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = stops_.find(id);
  if (it != stops_.end()) return it->second;
  // Stops kept for answers that never came do not pile up.
  while (stops_.size() >= kMaxKept) stops_.erase(stops_.begin());
  auto stop = std::make_shared<StopSignal>();
  stops_.emplace(id, stop);
  return stop;
}

void ChatStreams::stop(const std::string& id) { take(id)->request(); }

void ChatStreams::release(const std::string& id) {
  std::lock_guard lock(mu_);
  stops_.erase(id);
}

Result<void> check_stream_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 64;
  for (char c : id) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) return std::unexpected(MindroError::invalid_input("identifiant de flux invalide"));
  return {};
}

namespace {

struct Prepared {
  ConversationSummary conversation;
  std::vector<ConversationMessage> history;
  ConversationMessage question;
  std::vector<ChatSource> sources;
};

Json text_block(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

// The stored messages as the provider reads them: their text blocks only, each question with the
// answer that followed it. An answer with no text is left out, and so is an answer drawn from the
// user's notes and documents where the level of this question does not let them go (it may
// repeat them); a question left without its answer that way, or that never had one (the program
// stopped while it was answered), is left out with it: providers take a user's message and an
// answer in turn, never two questions in a row.
void add_history(MindroChatInput& chat, const std::vector<ConversationMessage>& history, bool own_data_allowed) {
  std::optional<ChatMessage> question;
  for (const auto& m : history) {
    ChatMessage out{m.role, {}};
    for (const auto& block : m.content) {
      if (block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
          block["text"].is_string() && !block["text"].get_ref<const std::string&>().empty()) {
        out.content.push_back(text_block(block["text"].get<std::string>()));
      }
    }
    if (m.role == "user") {
      question.reset();
      if (!out.content.empty()) question = std::move(out);
      continue;
    }
    if (!question || out.content.empty() || (!own_data_allowed && !m.sources.empty())) {
      question.reset();
      continue;
    }
    chat.messages.push_back(std::move(*question));
    question.reset();
    chat.messages.push_back(std::move(out));
  }
}

// A window that went away misses the pieces; the answer is stored all the same.
void emit(const std::shared_ptr<AppHandle>& app, const Json& payload) {
  bool sent = false;
  try {
    sent = app && app->emit(kEventChat, payload);
  } catch (...) {
    sent = false;
  }
  if (!sent) spdlog::debug("assistant : un événement de la réponse n'a pas atteint l'interface");
}

// The question asked, trimmed: refused when empty or longer than kMaxQuestionScalars characters.
Result<std::string> question_of(const ChatSendInput& input) {
  std::string text = vx::trimmed(input.text);
  if (text.empty()) return std::unexpected(MindroError::invalid_input("question vide"));
  if (const std::size_t n = count_scalars(text); n > kMaxQuestionScalars) {
    return std::unexpected(MindroError::invalid_input(
        fmt::format("question trop longue ({} caractères, max {})", n, kMaxQuestionScalars)));
  }
  return text;
}

}  // namespace

Result<ChatSendReply> chat_send(const ChatSendInput& input, const std::string& stream_id,
                                const std::shared_ptr<AppHandle>& app,
                                const std::shared_ptr<TenantContextHolder>& holder, ChatStreams& streams,
                                StreamLimits limits) {
  VX_CHECK(check_stream_id(stream_id));
  auto stop = streams.take(stream_id);
  struct Release {
    ChatStreams& streams;
    const std::string& id;
    ~Release() { streams.release(id); }
  } release{streams, stream_id};

  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<MindroError>);
  VX_TRY(auto settings, settings_step(*ctx));
  if (settings.level == AiLevel::N0) return std::unexpected(level_n0_refusal());

  VX_TRY(const std::string text, question_of(input));
  const bool wanted = input.own_data.value_or(false);
  const bool allowed = own_data_allowed(settings);

  VX_TRY(auto prepared, run_blocking<MindroError>([&, ctx = *ctx]() -> Result<Prepared> {
           VX_TRY_AS(auto conn, ctx.conn(), from_app<MindroError>);
           Prepared p;
           if (input.conversation_id) {
             VX_TRY(auto whole, get_conversation(conn, *input.conversation_id));
             p.conversation = std::move(whole.conversation);
             p.history = std::move(whole.messages);
           } else {
             VX_TRY(p.conversation, create_conversation(conn, title_from_question(text)));
           }
           ConversationMessage q;
           q.role = "user";
           q.content = {text_block(text)};
           VX_TRY(p.question, append_message(conn, p.conversation.id, q));
           if (wanted && allowed) {
             VX_TRY(p.sources, find_own_passages(conn, text));
           }
           return p;
         }));

  MindroChatInput chat;
  add_history(chat, prepared.history, allowed);
  chat.messages.push_back(ChatMessage{"user", {text_block(text)}});
  if (!prepared.sources.empty()) chat.system = own_data_system_prompt(prepared.sources);
  chat.task_type = "chat";
  chat.max_tokens = input.max_tokens;

  // The window sees what goes with the question before the answer starts.
  emit(app, Json{{"stream_id", stream_id},
                 {"kind", "context"},
                 {"conversation_id", prepared.conversation.id},
                 {"question", encode_json(prepared.question)},
                 {"sources", encode_json(prepared.sources)},
                 {"own_data_refused", wanted && !allowed}});
  std::atomic<std::uint64_t> seq{0};
  StreamSink sink;
  sink.on_text = [&](std::string_view piece) {
    emit(app, Json{{"stream_id", stream_id}, {"kind", "delta"}, {"seq", ++seq}, {"text", std::string(piece)}});
  };
  sink.stop = stop;
  sink.limits = limits;
  auto turn = chat_turn(chat, settings, holder, *ctx, &sink);
  if (!turn) {
    // No answer came (the provider unreachable, not set up, refusing): the question is not left
    // unanswered in the conversation; the window gives its text back to be sent again.
    const bool began_it = !input.conversation_id;
    auto current = same_tenant(*holder, ctx->tenant_id);
    if (current) {
      auto withdrawn = run_blocking<MindroError>([&, current = std::move(*current)]() -> Result<void> {
        VX_TRY_AS(auto conn, current.conn(), from_app<MindroError>);
        return withdraw_question(conn, prepared.conversation.id, prepared.question.id, began_it);
      });
      if (!withdrawn) spdlog::warn("mindro: an unanswered question stays: {}", withdrawn.error().message);
    }
    return std::unexpected(turn.error());
  }

  ConversationMessage answer;
  answer.role = "assistant";
  answer.content = turn->reply.content;
  answer.sources = prepared.sources;
  answer.provider = turn->reply.provider;
  answer.model = turn->reply.model;
  answer.stopped = turn->stopped;
  VX_TRY(auto current, same_tenant(*holder, ctx->tenant_id));
  VX_TRY(auto stored, run_blocking<MindroError>([&, current = std::move(current)]() -> Result<ConversationMessage> {
           VX_TRY_AS(auto conn, current.conn(), from_app<MindroError>);
           return append_message(conn, prepared.conversation.id, answer);
         }));
  return ChatSendReply{prepared.conversation.id, std::move(prepared.question),
                       std::move(stored),        turn->reply.stop_reason,
                       turn->reply.provider,     turn->reply.model,
                       turn->reply.tokens_in,    turn->reply.tokens_out,
                       turn->reply.duration_ms,  turn->stopped,
                       wanted && !allowed};
}

}  // namespace vx::mindro
