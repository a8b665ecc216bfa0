/*
 * Translates between the application's conversation, whose messages hold typed blocks (text,
 * tool_use, tool_result), and the JSON of three chat APIs: Anthropic Messages, OpenAI-style chat
 * completions and Ollama. On the way out, validate_chat_request checks the input, then one body
 * builder per API writes the request; the last two share flat_messages_of, which unfolds blocks
 * into flat messages. On the way back, one parser per API yields a ProviderReply with the same
 * block types and a common set of stop reasons. The functions do no I/O and share no state.
 * Anthropic blocks pass through unchanged both ways, while the other two formats are rebuilt block
 * by block.
 */
#include "mindro/chat/formats.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>

#include "base/text.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

MindroError cloud(std::string m) { return {MindroError::Kind::CloudProvider, std::move(m)}; }
MindroError unavailable(std::string m) { return {MindroError::Kind::ProviderUnavailable, std::move(m)}; }

// Gives null both for a missing key and for a value that is not an object, so callers can probe
// provider JSON without checking its shape first. The pointer refers into `obj` and must not
// outlive it.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A member that is absent or not a string reads as empty; callers that must tell these cases apart
// use member() instead.
std::string text_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

// Each step is a key when the current value is an object and a decimal index when it is an array:
// {"choices", "0"} takes the first element of `choices`. A missing key, an index past the end, a
// step that is not a number or a scalar met too early gives null. An empty path returns `v`
// itself, and the result points into `v`.
const Json* json_at_path(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* cur = &v;
  for (auto p : path) {
    if (cur->is_object()) {
      auto it = cur->find(p);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      std::size_t idx = 0;
      for (char c : p) {
        if (c < '0' || c > '9') return nullptr;
        idx = idx * 10 + static_cast<std::size_t>(c - '0');
      }
      if (p.empty() || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

namespace {

// A missing count, or a value that is not an integer such as 12.5 or "12", gives nullopt, which
// keeps "not reported" distinct from a real 0.
std::optional<std::int64_t> token_count(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// A system prompt made only of whitespace counts as none, so no empty system message or field is
// sent.
std::optional<std::string> trimmed_system(const MindroChatInput& input) {
  if (!input.system) return std::nullopt;
  std::string s = vx::trimmed(*input.system);
  if (s.empty()) return std::nullopt;
  return s;
}

bool has_tools(const MindroChatInput& input) { return input.tools && !input.tools->empty(); }

// Flattens a tool result into the single string that the flat formats accept. A string is taken as
// is, an array gives its text entries one per line, and any other JSON value is written out as
// JSON.
std::string tool_result_text(const Json& block) {
  std::string text;
  const Json* c = member(block, "content");
  if (c == nullptr || c->is_null()) {
    text = "";
  } else if (c->is_string()) {
    text = c->get<std::string>();
  } else if (c->is_array()) {
    bool first = true;
    for (const auto& e : *c) {
      if (text_member(e, "type") != "text" || !member(e, "type")->is_string()) continue;
      if (!first) text += "\n";
      text += text_member(e, "text");
      first = false;
    }
  } else {
    text = write_json(*c);
  }
  const Json* err = member(block, "is_error");
  // The flat tool message built from this text has no error flag, so a failed tool is marked in
  // the text itself: "not found" becomes "[error] not found".
  if (err != nullptr && err->is_boolean() && err->get<bool>()) text = "[error] " + text;
  return text;
}

// The text block and tool calls of an OpenAI-style message object.
Result<std::vector<Json>> blocks_of_message(const Json& message, std::string_view model_unused,
                                            const std::function<std::string(std::size_t)>& default_id,
                                            std::string_view nameless_prefix) {
  (void)model_unused;
  // The blocks come out in a fixed order, the text first if there is any, then one tool_use per
  // call in the order received. A message that is not an object gives no blocks and no error.
  std::vector<Json> blocks;
  if (!message.is_object()) return blocks;
  const Json* content = member(message, "content");
  std::string text = content != nullptr ? message_text_of(*content) : std::string();
  if (!text.empty()) blocks.push_back(Json{{"type", "text"}, {"text", text}});
  const Json* calls = member(message, "tool_calls");
  if (calls != nullptr && calls->is_array()) {
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const Json& call = (*calls)[i];
      const Json* name_v = json_at_path(call, {"function", "name"});
      // A call without a name cannot be matched to a tool, so it fails the whole reply instead of
      // being dropped.
      if (name_v == nullptr || !name_v->is_string() || name_v->get_ref<const std::string&>().empty()) {
        return std::unexpected(
            MindroError{MindroError::Kind::Internal,
                        std::string(nameless_prefix) + "le modèle a renvoyé un appel d'outil sans nom"});
      }
      const std::string name = name_v->get<std::string>();
      auto args = tool_arguments_of(json_at_path(call, {"function", "arguments"}), name);
      if (!args)
        return std::unexpected(
            MindroError{MindroError::Kind::Internal, std::string(nameless_prefix) + args.error().message});
      std::string id = text_member(call, "id");
      // A tool result refers to its call by id, so a call that came without one gets an id from
      // its position, in the form the caller chooses.
      if (id.empty()) id = default_id(i);
      blocks.push_back(Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(*args)}});
    }
  }
  return blocks;
}

}  // namespace

// Stops at the first problem found. Message positions in the errors count from 0.
Result<void> validate_chat_request(const MindroChatInput& input) {
  auto bad = [](std::string m) { return std::unexpected(MindroError::invalid_input(std::move(m))); };
  if (input.messages.empty()) return bad("conversation vide");
  for (std::size_t i = 0; i < input.messages.size(); ++i) {
    const auto& m = input.messages[i];
    if (m.role != "user" && m.role != "assistant") {
      return bad(fmt::format("message {} : rôle « {} » invalide (attendu : user | assistant)", i, m.role));
    }
    for (const auto& b : m.content) {
      const Json* t = member(b, "type");
      if (t == nullptr || !t->is_string() || t->get_ref<const std::string&>().empty()) {
        return bad(fmt::format("message {} : bloc de contenu sans champ `type`", i));
      }
    }
  }
  // `back()` is valid because the empty conversation was refused above.
  if (input.messages.back().role != "user") {
    return bad("le dernier message doit venir de l'utilisateur (pas de réponse pré-remplie)");
  }
  if (input.tools) {
    for (const auto& t : *input.tools) {
      if (vx::trim_white_space(t.name).empty()) return bad("outil sans nom");
      if (!t.input_schema.is_object()) {
        return bad(fmt::format("outil « {} » : `input_schema` doit être un objet JSON", t.name));
      }
    }
  }
  if (input.max_tokens && *input.max_tokens == 0) return bad("max_tokens doit être ≥ 1");
  return {};
}

// With `local` set, tool arguments stay JSON objects and results name their tool; otherwise
// arguments are written as a JSON string and results carry the call's id. One input message can
// become several output messages, or none.
Json flat_messages_of(const MindroChatInput& input, bool local) {
  Json out = Json::array();
  if (auto sys = trimmed_system(input)) out.push_back(Json{{"role", "system"}, {"content", *sys}});
  // Maps call ids to tool names for the local format, whose results carry a name and no id. It
  // fills as assistant messages are walked, so a result finds its name only if its call came
  // earlier; otherwise the name is empty.
  std::map<std::string, std::string> tool_names;
  for (const auto& m : input.messages) {
    if (m.role == "assistant") {
      std::string text;
      Json calls = Json::array();
      for (const auto& b : m.content) {
        const std::string type = text_member(b, "type");
        if (type == "text") {
          text += text_member(b, "text");
        } else if (type == "tool_use") {
          std::string id = text_member(b, "id");
          std::string name = text_member(b, "name");
          const Json* in = member(b, "input");
          Json input_value = in != nullptr ? *in : Json::object();
          tool_names[id] = name;
          if (local) {
            calls.push_back(Json{{"function", {{"name", name}, {"arguments", input_value}}}});
          } else {
            calls.push_back(Json{{"id", id},
                                 {"type", "function"},
                                 {"function", {{"name", name}, {"arguments", write_json(input_value)}}}});
          }
        }
      }
      // An assistant message with neither text nor calls would carry nothing, so it is left out.
      if (text.empty() && calls.empty()) continue;
      Json msg{{"role", "assistant"}};
      // The cloud format gets null for a message that only calls tools, while the local one gets
      // an empty string.
      if (!local && text.empty()) msg["content"] = nullptr;
      else msg["content"] = text;
      if (!calls.empty()) msg["tool_calls"] = std::move(calls);
      out.push_back(std::move(msg));
    } else {
      std::vector<std::string> texts;
      for (const auto& b : m.content) {
        const std::string type = text_member(b, "type");
        if (type == "text") {
          texts.push_back(text_member(b, "text"));
        } else if (type == "tool_result") {
          const std::string id = text_member(b, "tool_use_id");
          Json tool{{"role", "tool"}};
          if (local) {
            auto it = tool_names.find(id);
            tool["tool_name"] = it == tool_names.end() ? std::string() : it->second;
          } else {
            tool["tool_call_id"] = id;
          }
          tool["content"] = tool_result_text(b);
          // Tool messages are pushed at once and the user's text only after the loop, so results
          // directly follow the assistant message that made the calls. Blocks text "a",
          // tool_result, text "b" become one tool message, then one user message "a\n\nb".
          out.push_back(std::move(tool));
        }
      }
      if (!texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (i > 0) joined += "\n\n";
          joined += texts[i];
        }
        out.push_back(Json{{"role", "user"}, {"content", joined}});
      }
    }
  }
  return out;
}

Json function_tools_of(const std::vector<ToolDef>& tools) {
  Json out = Json::array();
  for (const auto& t : tools) {
    out.push_back(
        Json{{"type", "function"},
             {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
  }
  return out;
}

// Matches by prefix, so a suffixed name such as "claude-opus-5-x" counts, but "claude-sonnet-5"
// does not, because that prefix needs "-5-5". The comparison is case-sensitive.
bool uses_server_fallback(std::string_view model) {
  std::string_view m = vx::trim_white_space(model);
  return m.starts_with("claude-opus-5") || m.starts_with("claude-fable-5") || m.starts_with("claude-sonnet-5-5");
}

Json anthropic_request_of(std::string_view model, const MindroChatInput& input, bool fallback) {
  Json body = Json::object();
  body["model"] = vx::trimmed(model);
  // The Messages API requires max_tokens, so a default is filled in; the two other builders leave
  // the limit out when the input gives none.
  body["max_tokens"] = input.max_tokens.value_or(kAnthropicDefaultMaxTokens);
  Json messages = Json::array();
  for (const auto& m : input.messages) {
    Json content = Json::array();
    for (const auto& b : m.content) content.push_back(b);
    messages.push_back(Json{{"role", m.role}, {"content", std::move(content)}});
  }
  body["messages"] = std::move(messages);
  // This API takes the system prompt as a field of its own, not as a message in the list.
  if (auto sys = trimmed_system(input)) body["system"] = *sys;
  if (has_tools(input)) {
    Json tools = Json::array();
    for (const auto& t : *input.tools) {
      tools.push_back(Json{{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}});
    }
    body["tools"] = std::move(tools);
  }
  // Must go with the beta header that anthropic_request adds under the same flag; send_anthropic
  // removes this member by name when it retries.
  if (fallback) body["fallbacks"] = "default";
  return body;
}

Json chat_completions_body(std::string_view model, const MindroChatInput& input) {
  Json body = Json::object();
  body["model"] = vx::trimmed(model);
  body["messages"] = flat_messages_of(input, false);
  body["stream"] = false;
  if (has_tools(input)) body["tools"] = function_tools_of(*input.tools);
  if (input.max_tokens) body["max_tokens"] = *input.max_tokens;
  return body;
}

Json local_chat_body(std::string_view model, const MindroChatInput& input) {
  Json body = Json::object();
  body["model"] = std::string(model);
  body["messages"] = flat_messages_of(input, true);
  body["stream"] = false;
  if (has_tools(input)) body["tools"] = function_tools_of(*input.tools);
  // Ollama reads the answer limit from `options.num_predict`, not from a top-level max_tokens.
  if (input.max_tokens) body["options"] = Json{{"num_predict", *input.max_tokens}};
  return body;
}

// Accepts content given as a plain string or as an array of parts. The text parts are joined
// without a separator, and other parts, or any other kind of value, add nothing.
std::string message_text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const auto& e : content) {
      const Json* t = member(e, "type");
      if (t != nullptr && t->is_string() && t->get_ref<const std::string&>() == "text") out += text_member(e, "text");
    }
  }
  return out;
}

// Providers send arguments either as an object or as a string holding JSON, and both end as an
// object here. Missing, null or blank arguments mean a call without parameters and give {}. The
// string "{\"a\":1}" gives that object, while "[1]" parses but is refused because it is not an
// object.
Result<Json> tool_arguments_of(const Json* arguments, std::string_view name) {
  auto not_object = [&] {
    return std::unexpected(
        MindroError{MindroError::Kind::CloudProvider,
                    fmt::format("le modèle a renvoyé des arguments qui ne sont pas un objet JSON pour "
                                "l'outil « {} »",
                                name)});
  };
  if (arguments == nullptr || arguments->is_null()) return Json::object();
  if (arguments->is_object()) return *arguments;
  if (!arguments->is_string()) return not_object();
  const std::string& text = arguments->get_ref<const std::string&>();
  if (vx::trim_white_space(text).empty()) return Json::object();
  auto parsed = parse_json(text);
  if (!parsed) {
    return std::unexpected(
        MindroError{MindroError::Kind::CloudProvider,
                    fmt::format("le modèle a renvoyé des arguments JSON invalides pour l'outil « {} » ({})", name,
                                parsed.error().message)});
  }
  if (!parsed->is_object()) return not_object();
  return std::move(*parsed);
}

bool has_tool_use(const std::vector<Json>& blocks) {
  for (const auto& b : blocks) {
    if (text_member(b, "type") == "tool_use") return true;
  }
  return false;
}

// Keeps only ASCII letters, digits and + - . / : _ @, so a name reported by a server carries no
// spaces or control characters further. "llama3.1:8b" is unchanged and "my model" becomes
// "mymodel". The limit of 128 counts kept characters, and a name with nothing left becomes
// "inconnu".
std::string sanitize_model_name(std::string_view name) {
  std::string out;
  for (char c : vx::trim_white_space(name)) {
    if (out.size() >= 128) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                      c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '@';
    if (keep) out += c;
  }
  if (out.empty()) return "inconnu";
  return out;
}

Result<ProviderReply> parse_ollama_chat(const Json& answer, std::string_view model, std::size_t message_count) {
  const Json* message = member(answer, "message");
  if (message == nullptr) return std::unexpected(unavailable("réponse Ollama sans `message`"));
  // The ids combine the caller's message count with the call's position: with 3 messages, the
  // first call without an id becomes "call_3_0". A different count on a later turn keeps its ids
  // distinct from these.
  auto blocks = blocks_of_message(
      *message, model, [&](std::size_t i) { return fmt::format("call_{}_{}", message_count, i); }, "Ollama : ");
  if (!blocks) return std::unexpected(unavailable(blocks.error().message));
  ProviderReply r;
  r.content = std::move(*blocks);
  const Json* done = member(answer, "done_reason");
  // "\x01" stands for a missing reason; it equals none of the values tested below, so the choice
  // falls to the tool calls or to "other".
  const std::string reason = done != nullptr && done->is_string() ? done->get<std::string>() : std::string("\x01");
  // The order decides. An answer cut by the length limit reports max_tokens even if it holds
  // calls, since the last of them may be incomplete. Calls are tested before "stop", so an answer
  // that ends with "stop" but contains calls still asks for its tools to be run.
  if (reason == "length") r.stop_reason = "max_tokens";
  else if (has_tool_use(r.content)) r.stop_reason = "tool_use";
  else if (reason == "stop") r.stop_reason = "end_turn";
  else r.stop_reason = "other";
  std::string m = text_member(answer, "model");
  r.model = sanitize_model_name(m.empty() ? model : std::string_view(m));
  r.tokens_in = token_count(member(answer, "prompt_eval_count"));
  r.tokens_out = token_count(member(answer, "eval_count"));
  return r;
}

Result<ProviderReply> parse_openai_chat(const Json& answer, std::string_view model) {
  const Json* choice = json_at_path(answer, {"choices", "0"});
  if (choice == nullptr) return std::unexpected(cloud("réponse du fournisseur sans `choices[0]`"));
  const Json* message = member(*choice, "message");
  if (message == nullptr) return std::unexpected(cloud("réponse du fournisseur sans `choices[0].message`"));
  auto blocks = blocks_of_message(*message, model, [](std::size_t i) { return fmt::format("call_{}", i); }, "");
  // Only the message is kept from the inner error; its kind becomes CloudProvider, as for this
  // parser's other failures.
  if (!blocks) return std::unexpected(cloud(blocks.error().message));
  ProviderReply r;
  r.content = std::move(*blocks);
  const Json* fin = member(*choice, "finish_reason");
  const std::string reason = fin != nullptr && fin->is_string() ? fin->get<std::string>() : std::string("\x01");
  // A filtered answer is a refusal whatever else it contains, so this comes before the length and
  // tool tests.
  if (reason == "content_filter") r.stop_reason = "refusal";
  else if (reason == "length") r.stop_reason = "max_tokens";
  else if (has_tool_use(r.content)) r.stop_reason = "tool_use";
  else if (reason == "stop") r.stop_reason = "end_turn";
  else r.stop_reason = "other";
  std::string m = text_member(answer, "model");
  r.model = sanitize_model_name(m.empty() ? model : std::string_view(m));
  r.tokens_in = token_count(json_at_path(answer, {"usage", "prompt_tokens"}));
  r.tokens_out = token_count(json_at_path(answer, {"usage", "completion_tokens"}));
  return r;
}

Result<ProviderReply> parse_anthropic_reply(const Json& answer, std::string_view model) {
  if (!answer.is_object()) return std::unexpected(cloud("réponse Anthropic sans `content`"));
  ProviderReply r;
  const std::string reason = text_member(answer, "stop_reason");
  const Json* sr = member(answer, "stop_reason");
  const bool known = sr != nullptr && sr->is_string() &&
                     (reason == "end_turn" || reason == "max_tokens" || reason == "tool_use" || reason == "refusal");
  // Reasons outside the four accepted ones, such as "stop_sequence", become "other", so callers
  // meet only the common set.
  r.stop_reason = known ? reason : "other";
  const Json* content = member(answer, "content");
  if (content != nullptr && content->is_array()) {
    for (const auto& b : *content) r.content.push_back(b);
  } else if (r.stop_reason != "refusal") {
    // Missing content is accepted only with a refusal, which then gives a reply with no blocks;
    // with any other stop reason it is an error.
    return std::unexpected(cloud("réponse Anthropic sans `content`"));
  }
  const Json* m = member(answer, "model");
  r.model =
      sanitize_model_name(m != nullptr && m->is_string() ? std::string_view(m->get_ref<const std::string&>()) : model);
  r.tokens_in = token_count(json_at_path(answer, {"usage", "input_tokens"}));
  r.tokens_out = token_count(json_at_path(answer, {"usage", "output_tokens"}));
  return r;
}

}  // namespace vx::mindro
