#include "postel/mail/mime.hpp"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>
#include <optional>

#include "postel/mail/text.hpp"

namespace vx::postel {
namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

bool is_type(GMimeObject* o, const char* type, const char* sub) {
  GMimeContentType* ct = g_mime_object_get_content_type(o);
  return ct != nullptr && g_mime_content_type_is_type(ct, type, sub);
}

// The first text part of that subtype that is not an attachment, depth first.
GMimeTextPart* find_text(GMimeObject* o, const char* sub) {
  if (o == nullptr) return nullptr;
  if (GMIME_IS_MULTIPART(o)) {
    GMimeMultipart* mp = GMIME_MULTIPART(o);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) {
      if (auto* t = find_text(g_mime_multipart_get_part(mp, i), sub)) return t;
    }
    return nullptr;
  }
  if (GMIME_IS_TEXT_PART(o) && is_type(o, "text", sub) && !g_mime_part_is_attachment(GMIME_PART(o))) {
    return GMIME_TEXT_PART(o);
  }
  return nullptr;
}

// The part's content decoded (transfer encoding, then the charset it names) as bytes, NULs
// included: the library's own getter answers a C string, cut at the first NUL.
std::optional<std::string> decoded_text(GMimeTextPart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return std::nullopt;
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  const char* charset =
      g_mime_content_type_get_parameter(g_mime_object_get_content_type(GMIME_OBJECT(part)), "charset");
  if (charset != nullptr) {
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
    if (GMimeFilter* filter = g_mime_filter_charset_new(charset, "utf-8")) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter);
      g_object_unref(filter);
    }
    g_mime_data_wrapper_write_to_stream(content, filtered.get());
    g_mime_stream_flush(filtered.get());
  } else {
    g_mime_data_wrapper_write_to_stream(content, mem.get());
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  if (bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Readable text: invalid UTF-8 and NUL bytes (which no text holds) as U+FFFD.
std::string readable_text(std::string_view bytes) {
  std::string text = lossy_utf8_string(bytes);
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\0') out += "\xEF\xBF\xBD";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string readable_body(std::string_view raw) {
  init_gmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (msg) {
    GMimeObject* root = g_mime_message_get_mime_part(msg.get());
    if (GMimeTextPart* plain = find_text(root, "plain")) {
      if (auto text = decoded_text(plain)) return readable_text(*text);
    } else if (GMimeTextPart* html = find_text(root, "html")) {
      if (auto text = decoded_text(html)) return html_to_text(readable_text(*text));
    }
  }
  return lossy_utf8_string(raw);
}

Expected<Mailbox, std::string> parse_one_mailbox(std::string_view text) {
  init_gmime();
  const std::string copy(text);
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, copy.c_str()));
  if (!list || internet_address_list_length(list.get()) == 0) return std::unexpected(std::string("no address"));
  if (internet_address_list_length(list.get()) > 1) return std::unexpected(std::string("more than one address"));
  InternetAddress* a = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(a)) return std::unexpected(std::string("a group is not a mailbox"));
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  Mailbox out;
  out.address = addr != nullptr ? addr : "";
  if (auto why = address_problem(out.address)) return std::unexpected(*why);
  // The parser stops at what it can read ("boss@corp.example@evil.example" gives the first two
  // parts): an address that is not the whole of what was typed would go to someone else.
  if (out.address != typed_address(text)) return std::unexpected(std::string("address not read whole"));
  if (auto why = path_problem(out.address)) return std::unexpected(*why);
  const char* name = internet_address_get_name(a);
  out.name = name != nullptr ? name : "";
  return out;
}

std::string build_plain_message(const Mailbox& from, const Mailbox& to, std::string_view subject, std::string_view body,
                                std::int64_t now_epoch_ms) {
  init_gmime();
  GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
  const std::string from_name = without_controls(from.name);
  const std::string to_name = without_controls(to.name);
  g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, from_name.c_str(), from.address.c_str());
  g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, to_name.c_str(), to.address.c_str());
  const std::string subj = without_controls(subject);
  g_mime_message_set_subject(msg.get(), subj.c_str(), "utf-8");
  GDateTime* utc = g_date_time_new_from_unix_utc(now_epoch_ms / 1000);
  g_mime_message_set_date(msg.get(), utc);
  g_date_time_unref(utc);

  // GMime writes the part with LF line ends; the whole message becomes CRLF below.
  std::string text;
  for (char c : crlf_lines(body)) {
    if (c != '\r') text.push_back(c);
  }
  // The content goes in as UTF-8 bytes: GMime's own text setter would pick a narrower charset.
  GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  g_mime_text_part_set_charset(part.get(), "utf-8");
  GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
  // Plain ASCII with short lines comes back as the default encoding, which writes no header at
  // all: it is named 7bit.
  GMimeContentEncoding encoding =
      g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
  if (encoding == GMIME_CONTENT_ENCODING_DEFAULT) encoding = GMIME_CONTENT_ENCODING_7BIT;
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), encoding);
  g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(part.get()));

  GMimeFormatOptions* opts = g_mime_format_options_clone(g_mime_format_options_get_default());
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  GText out(g_mime_object_to_string(GMIME_OBJECT(msg.get()), opts));
  g_mime_format_options_free(opts);
  return crlf_lines(out ? std::string_view(out.get()) : std::string_view());
}

}  // namespace vx::postel
