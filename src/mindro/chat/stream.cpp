/*
 * Turns the bytes of a streamed chat answer into text pieces as they arrive and, at the end, into
 * one JSON document in the provider's non-streamed shape. feed cuts the bytes into lines, line
 * reads a line as a JSON object or as a server-sent event field, and event hands the gathered data
 * to the reader of its format. Those readers send text to the sink and keep the model, stop
 * reason, usage, tool calls and blocks in shared members. finish assembles its answer from those
 * members, so it comes after the last feed and uses up whatever line or event was still open.
 */
#include "mindro/chat/stream.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

// The pointer leads into `j` and is valid only while `j` lives unchanged. A value that is not an
// object gives null just as a missing key does, so lookups can be chained without checking the
// shape first.
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A member of another type reads as absent, JSON null included: a delta with "content": null adds
// no text.
std::optional<std::string> text_member(const Json& j, std::string_view key) {
  const Json* m = member(j, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Takes JSON integers only: 3 is read, while 3.0 or "3" gives none and leaves the caller to its
// default.
std::optional<std::int64_t> int_member(const Json& j, std::string_view key) {
  const Json* m = member(j, key);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  return m->get<std::int64_t>();
}

}  // namespace

// The kind follows the source of the stream, because error_kind_of sorts CloudProvider errors
// further by their text and reports ProviderUnavailable as internal.
MindroError StreamAssembler::fault(std::string message) const {
  if (format_ == StreamFormat::OllamaLines) return {MindroError::Kind::ProviderUnavailable, std::move(message)};
  return {MindroError::Kind::CloudProvider, std::move(message)};
}

// pending_ carries the unfinished line from one call to the next. Fed `{"a"` and then `:1}` with a
// line break, the first call only stores its bytes and the second passes `{"a":1}` to line().
// After an error the rest of the piece is left unread.
Result<void> StreamAssembler::feed(std::string_view bytes, const TextSink& on_text) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(bytes);
      break;
    }
    pending_.append(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    // The line is taken out of pending_ before it is read, so an error return does not leave it
    // there for finish() to read a second time.
    std::string whole = std::move(pending_);
    pending_.clear();
    // The carriage return is removed once the line is whole, since it may arrive in an earlier
    // piece than its line feed. Left in place, it would keep the blank line that closes an event
    // from being empty.
    if (!whole.empty() && whole.back() == '\r') whole.pop_back();
    // Invalid UTF-8 is replaced on the whole line, not on each piece; otherwise a character split
    // between two pieces would become replacement marks.
    VX_CHECK(line(utf8_lossy(whole), on_text));
  }
  return {};
}

Result<void> StreamAssembler::line(std::string_view text, const TextSink& on_text) {
  if (format_ == StreamFormat::OllamaLines) {
    // A blank line between two objects is skipped here, because as JSON it would end the stream
    // with a fault.
    if (text.find_first_not_of(" \t") == std::string_view::npos) return {};
    auto j = parse_json(text);
    if (!j || !j->is_object()) return std::unexpected(fault("réponse /api/chat illisible (JSON attendu)"));
    return ollama_object(*j, on_text);
  }
  // Server-sent events: fields up to an empty line; a line starting with ":" is a comment.
  if (text.empty()) return event(on_text);
  if (text.front() == ':') return {};
  // `data: {"x":1}` splits into the field "data" and the value `{"x":1}`. Without a colon the
  // whole line is the field name and the value is empty.
  const auto colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  // One space after the colon belongs to the syntax; further spaces are part of the value.
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    // Several data lines of one event are joined by line feeds. The flag, not the length of
    // event_data_, tells whether one came before, so an empty first data line still counts.
    if (event_has_data_) event_data_ += '\n';
    event_data_.append(value);
    event_has_data_ = true;
  } else if (field == "event") {
    event_name_ = std::string(value);
  }
  return {};
}

Result<void> StreamAssembler::event(const TextSink& on_text) {
  // An empty line with no data gathered closes nothing, as after a comment or a second empty line
  // in a row.
  if (!event_has_data_) {
    event_name_.clear();
    return {};
  }
  // The event's state is reset before its data is read, so a fault below does not leave the same
  // event for finish() to read again.
  std::string data = std::move(event_data_);
  event_data_.clear();
  event_has_data_ = false;
  event_name_.clear();
  // The end marker is not JSON, so it has to be recognized before the parse.
  if (format_ == StreamFormat::ChatCompletions && data == "[DONE]") {
    complete_ = true;
    return {};
  }
  auto j = parse_json(data);
  if (!j || !j->is_object()) return std::unexpected(fault("réponse du fournisseur illisible (JSON attendu)"));
  if (format_ == StreamFormat::ChatCompletions) return chat_completions_object(*j, on_text);
  return anthropic_object(*j, on_text);
}

Result<void> StreamAssembler::ollama_object(const Json& j, const TextSink& on_text) {
  // Checked before anything else: once the 2xx status has been sent, an object like this is how a
  // failure shows. The quoted text is cut at 300 code points.
  if (auto e = text_member(j, "error")) return std::unexpected(fault("Ollama : " + first_scalars(*e, 300)));
  if (auto m = text_member(j, "model"); m && !m->empty()) model_ = *m;
  if (const Json* message = member(j, "message"); message != nullptr && message->is_object()) {
    if (auto piece = text_member(*message, "content"); piece && !piece->empty()) {
      text_ += *piece;
      on_text(*piece);
    }
    if (const Json* calls = member(*message, "tool_calls"); calls != nullptr && calls->is_array()) {
      // Calls are appended as they came, with no merging of fragments, unlike the chat-completions
      // reader.
      for (const auto& c : *calls) tool_calls_.push_back(c);
    }
  }
  if (const Json* done = member(j, "done"); done != nullptr && done->is_boolean() && done->get<bool>()) {
    complete_ = true;
    if (auto r = text_member(j, "done_reason")) stop_ = *r;
    // The counts keep their own names in usage_, and finish() writes them back at the top level of
    // the answer, not under a "usage" member.
    for (const char* k : {"prompt_eval_count", "eval_count"}) {
      if (const Json* n = member(j, k)) usage_[k] = *n;
    }
  }
  return {};
}

Result<void> StreamAssembler::chat_completions_object(const Json& j, const TextSink& on_text) {
  if (const Json* e = member(j, "error")) {
    std::string m = e->is_object()   ? text_member(*e, "message").value_or("")
                    : e->is_string() ? e->get<std::string>()
                                     : "";
    return std::unexpected(fault("Le fournisseur a signalé une erreur : " + first_scalars(m, 200)));
  }
  if (auto m = text_member(j, "model"); m && !m->empty()) model_ = *m;
  // Read before the return on empty choices, because the usage may come in a last chunk whose
  // choices array is empty. A later usage object replaces the earlier one whole.
  if (const Json* u = member(j, "usage"); u != nullptr && u->is_object()) usage_ = *u;
  const Json* choices = member(j, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
  const Json& choice = (*choices)[0];
  if (const Json* delta = member(choice, "delta"); delta != nullptr && delta->is_object()) {
    if (auto piece = text_member(*delta, "content"); piece && !piece->empty()) {
      text_ += *piece;
      on_text(*piece);
    }
    if (const Json* calls = member(*delta, "tool_calls"); calls != nullptr && calls->is_array()) {
      for (const auto& c : *calls) {
        // Fragments of one call share an index. Without one, the fragment takes the number of
        // calls held: with calls 0 and 1 present it opens call 2.
        const std::int64_t index = int_member(c, "index").value_or(static_cast<std::int64_t>(calls_.size()));
        PartialCall& call = calls_[index];
        if (auto id = text_member(c, "id"); id && !id->empty()) call.id = *id;
        if (const Json* f = member(c, "function"); f != nullptr) {
          // A name or id replaces the one held, while arguments add up: `{"ci` followed by
          // `ty":"Paris"}` gives `{"city":"Paris"}`. They are not parsed here, as a fragment alone
          // is rarely valid JSON.
          if (auto n = text_member(*f, "name"); n && !n->empty()) call.name = *n;
          if (auto a = text_member(*f, "arguments")) call.arguments += *a;
        }
      }
    }
  }
  // Chunks before the last usually carry a null finish_reason, which text_member reads as absent,
  // so stop_ stays unset until a real reason comes.
  if (auto r = text_member(choice, "finish_reason")) stop_ = *r;
  return {};
}

// The JSON "type" member selects the step, and a type without a branch is passed over. Blocks are
// addressed by index, so deltas of different blocks may interleave.
Result<void> StreamAssembler::anthropic_object(const Json& j, const TextSink& on_text) {
  const std::string type = text_member(j, "type").value_or("");
  if (type == "error") {
    const Json* e = member(j, "error");
    std::string m = e != nullptr ? text_member(*e, "message").value_or("") : "";
    return std::unexpected(fault("Le fournisseur a signalé une erreur : " + first_scalars(m, 200)));
  }
  if (type == "message_start") {
    if (const Json* m = member(j, "message")) {
      if (auto model = text_member(*m, "model")) model_ = *model;
      if (const Json* u = member(*m, "usage"); u != nullptr && u->is_object()) {
        // Usage is merged key by key, as message_delta sends a later and often smaller set. A
        // start with input_tokens 25 and output_tokens 1, then a delta with output_tokens 15, ends
        // as 25 and 15.
        for (auto it = u->begin(); it != u->end(); ++it) usage_[it.key()] = it.value();
      }
    }
  } else if (type == "content_block_start") {
    const std::int64_t index = int_member(j, "index").value_or(static_cast<std::int64_t>(blocks_.size()));
    const Json* block = member(j, "content_block");
    // The block is kept as sent, so members such as the id and name of a tool call survive to the
    // rebuilt answer.
    blocks_[index] = block != nullptr && block->is_object() ? *block : Json::object();
    if (auto piece = text_member(blocks_[index], "text"); piece && !piece->empty()) {
      text_ += *piece;
      on_text(*piece);
    }
  } else if (type == "content_block_delta") {
    const std::int64_t index = int_member(j, "index").value_or(0);
    const Json* delta = member(j, "delta");
    if (delta == nullptr) return {};
    Json& block = blocks_[index];
    if (!block.is_object()) block = Json::object();
    const std::string kind = text_member(*delta, "type").value_or("");
    if (kind == "text_delta") {
      std::string piece = text_member(*delta, "text").value_or("");
      // A delta whose block start never came still produces a text block.
      block["type"] = block.value("type", "text");
      block["text"] = block.value("text", std::string()) + piece;
      if (!piece.empty()) {
        text_ += piece;
        on_text(piece);
      }
    } else if (kind == "input_json_delta") {
      // Fragments are gathered outside the block and parsed at content_block_stop, when the JSON
      // text is complete.
      partial_json_[index] += text_member(*delta, "partial_json").value_or("");
    } else if (kind == "thinking_delta") {
      block["thinking"] = block.value("thinking", std::string()) + text_member(*delta, "thinking").value_or("");
    } else if (kind == "signature_delta") {
      block["signature"] = block.value("signature", std::string()) + text_member(*delta, "signature").value_or("");
    }
  } else if (type == "content_block_stop") {
    const std::int64_t index = int_member(j, "index").value_or(0);
    auto it = partial_json_.find(index);
    if (it != partial_json_.end()) {
      Json& block = blocks_[index];
      const std::string name = text_member(block, "name").value_or("");
      // A tool called without arguments may send blank fragments only; that means an empty object,
      // not invalid JSON.
      if (it->second.find_first_not_of(" \t\r\n") == std::string::npos) {
        block["input"] = Json::object();
      } else {
        auto parsed = parse_json(it->second);
        if (!parsed) {
          return std::unexpected(
              fault(fmt::format("le modèle a renvoyé des arguments JSON invalides pour l'outil « {} »", name)));
        }
        block["input"] = std::move(*parsed);
      }
      partial_json_.erase(it);
    }
  } else if (type == "message_delta") {
    if (const Json* d = member(j, "delta")) {
      if (auto r = text_member(*d, "stop_reason")) stop_ = *r;
    }
    if (const Json* u = member(j, "usage"); u != nullptr && u->is_object()) {
      for (auto it = u->begin(); it != u->end(); ++it) usage_[it.key()] = it.value();
    }
  } else if (type == "message_stop") {
    complete_ = true;
  }
  return {};
}

// With `partial`, a last line or event that cannot be read is dropped and the answer is built from
// what came before it. Text found in this last step enters the answer but does not reach the
// caller's sink.
Result<Json> StreamAssembler::finish(bool partial) {
  // A last line without its line break, and an event without its closing empty line.
  if (!pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    if (!last.empty() && last.back() == '\r') last.pop_back();
    const TextSink none = [](std::string_view) {};
    if (auto r = line(utf8_lossy(last), none); !r && !partial) return std::unexpected(std::move(r.error()));
  }
  // Comes after the last line is read, since that line may have been the event's data.
  if (format_ != StreamFormat::OllamaLines && event_has_data_) {
    const TextSink none = [](std::string_view) {};
    if (auto r = event(none); !r && !partial) return std::unexpected(std::move(r.error()));
  }
  // A chat-completions stream that gave its finish reason is whole even without its last marker,
  // which some servers leave out; so is an Anthropic one that gave its stop reason.
  const bool whole = complete_ || (format_ != StreamFormat::OllamaLines && stop_.has_value());
  if (!whole && !partial) {
    return std::unexpected(fault(format_ == StreamFormat::OllamaLines
                                     ? "réponse Ollama incomplète (flux interrompu)"
                                     : "réponse du fournisseur incomplète (flux interrompu)"));
  }
  Json out = Json::object();
  if (model_) out["model"] = *model_;
  switch (format_) {
    case StreamFormat::OllamaLines: {
      Json message = Json::object();
      message["role"] = "assistant";
      message["content"] = text_;
      if (!tool_calls_.empty()) message["tool_calls"] = tool_calls_;
      out["message"] = std::move(message);
      out["done"] = complete_;
      if (stop_) out["done_reason"] = *stop_;
      for (auto it = usage_.begin(); it != usage_.end(); ++it) out[it.key()] = it.value();
      break;
    }
    case StreamFormat::ChatCompletions: {
      Json message = Json::object();
      message["role"] = "assistant";
      message["content"] = text_;
      if (!calls_.empty()) {
        Json calls = Json::array();
        // The map is ordered by index, so the calls come out in that order whatever order their
        // fragments arrived in.
        for (const auto& [_, c] : calls_) {
          Json call = Json::object();
          if (!c.id.empty()) call["id"] = c.id;
          call["type"] = "function";
          // The arguments stay a JSON text inside a string, as in the non-streamed format.
          call["function"] = Json{{"name", c.name}, {"arguments", c.arguments}};
          calls.push_back(std::move(call));
        }
        message["tool_calls"] = std::move(calls);
      }
      Json choice = Json::object();
      choice["index"] = 0;
      choice["message"] = std::move(message);
      if (stop_) choice["finish_reason"] = *stop_;
      out["choices"] = Json::array({std::move(choice)});
      if (!usage_.empty()) out["usage"] = usage_;
      break;
    }
    case StreamFormat::Anthropic: {
      Json content = Json::array();
      for (auto& [index, block] : blocks_) {
        // A tool call cut before its end has no input yet.
        if (block.value("type", "") == "tool_use" && !block.contains("input")) block["input"] = Json::object();
        content.push_back(block);
      }
      out["type"] = "message";
      out["role"] = "assistant";
      out["content"] = std::move(content);
      if (stop_) out["stop_reason"] = *stop_;
      if (!usage_.empty()) out["usage"] = usage_;
      break;
    }
  }
  return out;
}

}  // namespace vx::mindro
