/*
 * Turns the raw bytes of a mail into bounded plain text with GMime. mail_text parses the message,
 * then a single Walk writes the headers and descends through the parts, all into one string. Text
 * passes through Walk::add, which keeps the size limit; reaching it ends the walk quietly with the
 * text so far, whereas too many parts or too deep nesting fails the whole call. prepare_mail_text
 * has to run before the first parse.
 */
#include "main/text/mail_text.hpp"

#include <gmime/gmime.h>

#include <memory>

#include "main/text/markup_text.hpp"

namespace vx::text {
namespace {

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

struct Walk {
  std::string& out;
  std::size_t max;
  int parts = 0;
  bool full = false;
  std::string why;

  // Each piece starts on a new line: "Hi" followed by "body" gives "Hi\nbody". If the line break
  // itself no longer fits, the piece is dropped.
  void add(std::string_view s) {
    if (full || s.empty()) return;
    if (!out.empty() && out.back() != '\n') full = !append_bounded(out, "\n", max);
    if (!full) full = !append_bounded(out, s, max);
  }

  void header(GMimeMessage* m) {
    if (const char* subject = g_mime_message_get_subject(m)) add(subject);
    for (auto type : {GMIME_ADDRESS_TYPE_FROM, GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC}) {
      InternetAddressList* list = g_mime_message_get_addresses(m, type);
      if (!list || internet_address_list_length(list) == 0) continue;
      // The list belongs to the message, but the string is newly allocated and must be freed here.
      gchar* text = internet_address_list_to_string(list, nullptr, FALSE);
      if (text) add(text);
      g_free(text);
    }
  }

  // The part's content, its transfer encoding undone and its charset converted to UTF-8.
  static std::string decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    Owned<GMimeStream> mem(g_mime_stream_mem_new());
    Owned<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (charset) {
      // An unknown charset yields no filter, so the bytes pass unconverted and object() repairs
      // them. The stream keeps its own reference to the filter, hence the unref.
      if (GMimeFilter* f = g_mime_filter_charset_new(charset, "UTF-8")) {
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), f);
        g_object_unref(f);
      }
    }
    g_mime_data_wrapper_write_to_stream(content, filtered.get());
    // Pushes out what the filter still holds before the byte array is read.
    g_mime_stream_flush(filtered.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
  }

  // Returns false just for a broken limit, with the reason in why; skipped parts and a full output
  // return true.
  bool object(GMimeObject* o, int depth) {
    if (!o || full) return true;
    if (++parts > kMaxMailParts) {
      why = "too many parts (more than " + std::to_string(kMaxMailParts) + ")";
      return false;
    }
    // The root is depth 0, so depth 32 is read and 33 refused.
    if (depth > kMaxMailDepth) {
      why = "parts nested too deep";
      return false;
    }
    if (GMIME_IS_MULTIPART(o)) {
      GMimeMultipart* mp = GMIME_MULTIPART(o);
      const int n = g_mime_multipart_get_count(mp);
      // An alternative says the same thing twice: its plainest form is enough.
      if (g_mime_content_type_is_type(g_mime_object_get_content_type(o), "multipart", "alternative") && n > 0) {
        // MIME orders alternatives from plainest to richest.
        return object(g_mime_multipart_get_part(mp, 0), depth + 1);
      }
      for (int i = 0; i < n; ++i) {
        if (!object(g_mime_multipart_get_part(mp, i), depth + 1)) return false;
      }
      return true;
    }
    if (GMIME_IS_MESSAGE_PART(o)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
      if (!inner) return true;
      header(inner);
      return object(g_mime_message_get_mime_part(inner), depth + 1);
    }
    if (!GMIME_IS_PART(o) || g_mime_part_is_attachment(GMIME_PART(o))) return true;
    GMimeContentType* type = g_mime_object_get_content_type(o);
    if (!type || !g_mime_content_type_is_type(type, "text", "*")) return true;
    std::string text = decoded(GMIME_PART(o));
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
      text = fixed;
      g_free(fixed);
    }
    // The text is valid UTF-8 by now, so html_text does not fall back to Windows-1252.
    if (g_mime_content_type_is_type(type, "text", "html")) text = html_text(text, max);
    add(text);
    return true;
  }
};

}  // namespace

void prepare_mail_text() { g_mime_init(); }

std::expected<std::string, std::string> mail_text(std::string_view message, std::size_t max) {
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> m(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!m) return std::unexpected(std::string("not a mail message"));
  std::string out;
  Walk walk{out, max, 0, false, {}};
  walk.header(m.get());
  if (!walk.object(g_mime_message_get_mime_part(m.get()), 0)) return std::unexpected(walk.why);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace vx::text
