/*
 * Reads and writes mail messages through GMime. Each public function makes sure the library is
 * initialised, then either parses bytes into a tree of parts and copies out texts, addresses and
 * attachments, or builds such a tree from its leaves up and has message_text write it with CRLF
 * line ends. Objects this code creates are held by GPtr, while pointers that GMime's getters
 * return are borrowed from the tree and last no longer than it does. Decoded text passes through
 * readable_text, and each recipient of a composed message through parse_one_mailbox.
 */
#include "postel/mail/mime.hpp"

#include <gmime/gmime.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "base/try.hpp"
#include "postel/mail/text.hpp"

namespace vx::postel {
namespace {

// call_once lets one thread run g_mime_init and makes others arriving meanwhile wait until it is
// done, so no GMime call below can run ahead of it.
void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Gives back one reference and does not destroy outright: a part added to a multipart lives on
// through the reference the multipart took.
template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
// Only for references this code owns, from a constructor or a parse. A pointer from a getter put
// in here would be released twice.
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// For strings GLib allocated, which must go back through g_free and not delete.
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
  // Children are tried in order and the first hit ends the search. A message passed on whole is
  // neither multipart nor text, so its texts are not taken for this message's own. The pointer
  // returned is borrowed from the tree.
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
  // No content at all is told apart from an empty text, so that callers can fall back on something
  // else.
  if (content == nullptr) return std::nullopt;
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  const char* charset =
      g_mime_content_type_get_parameter(g_mime_object_get_content_type(GMIME_OBJECT(part)), "charset");
  // Without a charset parameter the decoded bytes are taken as they are; readable_text later
  // replaces what is not valid UTF-8.
  if (charset != nullptr) {
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
    // A charset that cannot be converted gives no filter, and the bytes then pass unchanged.
    if (GMimeFilter* filter = g_mime_filter_charset_new(charset, "utf-8")) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter);
      // The stream took a reference of its own, so the one from the constructor is dropped here.
      g_object_unref(filter);
    }
    g_mime_data_wrapper_write_to_stream(content, filtered.get());
    // The filter may still hold the end of the text; the flush pushes it into `mem` before that is
    // read.
    g_mime_stream_flush(filtered.get());
  } else {
    g_mime_data_wrapper_write_to_stream(content, mem.get());
  }
  // The array belongs to `mem`, so its bytes are copied out before `mem` goes. Copying by length
  // is what keeps NULs.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  if (bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Readable text: invalid UTF-8 and NUL bytes (which no text holds) as U+FFFD.
std::string readable_text(std::string_view bytes) {
  // NUL is valid UTF-8, so repairing the encoding does not remove it and a second pass is needed.
  // Text without any, the usual case, is returned without that copy.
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

void prepare_mime() { init_gmime(); }

// Prefers a plain text anywhere in the tree to an HTML one, even if the HTML comes first. When no
// text can be had from the parts, the raw message itself is shown, headers included, so the reader
// is not left with nothing.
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

// Accepts exactly one mailbox and gives the reason otherwise. The checks go from the shape of the
// list to the address itself, so the reason names the first thing that is wrong.
Expected<Mailbox, std::string> parse_one_mailbox(std::string_view text) {
  init_gmime();
  // The parser wants a terminated string, which a view does not promise.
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

namespace {

// A null, GMime's answer for a field that is not there, becomes an empty string.
std::string text_of(const char* s) { return s != nullptr ? readable_text(s) : std::string(); }

// Every mailbox of `list`, group members included (one level).
std::vector<Mailbox> mailboxes_of(InternetAddressList* list) {
  std::vector<Mailbox> out;
  if (list == nullptr) return out;
  const int n = internet_address_list_length(list);
  // The cap is tested before each entry, while a group's members are added together: 999 mailboxes
  // followed by a group of 1000 give 1999.
  for (int i = 0; i < n && out.size() < 1000; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      out.push_back({text_of(internet_address_get_name(a)),
                     text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
      for (auto& m : mailboxes_of(members)) out.push_back(std::move(m));
    }
  }
  return out;
}

std::vector<std::string> message_ids(const char* header) {
  std::vector<std::string> out;
  if (header == nullptr) return out;
  GMimeReferences* refs = g_mime_references_parse(nullptr, header);
  if (refs == nullptr) return out;
  const int n = g_mime_references_length(refs);
  // The first 200 ids are kept, each copied, so the list can be freed right after. It is no
  // GObject, hence the explicit free where other code here relies on GPtr.
  for (int i = 0; i < n && out.size() < 200; ++i) out.push_back(text_of(g_mime_references_get_message_id(refs, i)));
  g_mime_references_free(refs);
  return out;
}

// Null when no message could be made of the bytes; callers test for it before using the result.
GPtr<GMimeMessage> parsed(std::string_view raw) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// The part's content with its transfer encoding undone, as bytes.
std::string decoded_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

std::string mime_type_of(GMimeObject* o) {
  GMimeContentType* ct = g_mime_object_get_content_type(o);
  if (ct == nullptr) return "application/octet-stream";
  // GMime allocates this string for the caller, so it is held by GText, unlike the borrowed names
  // and addresses elsewhere.
  GText t(g_mime_content_type_get_mime_type(ct));
  std::string out = t ? t.get() : "application/octet-stream";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Walks the tree depth first and sorts its leaves into the text, the HTML and the attachments.
// `parts` is one counter shared by the whole recursion and counts multiparts as well, so it bounds
// the walk however the message is nested; what lies beyond either limit is left out.
void collect_parts(GMimeObject* o, int depth, MessageContent& out, std::size_t& parts) {
  if (o == nullptr || depth > kMaxPartDepth || parts >= kMaxParts) return;
  ++parts;
  if (GMIME_IS_MULTIPART(o)) {
    GMimeMultipart* mp = GMIME_MULTIPART(o);
    const int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) collect_parts(g_mime_multipart_get_part(mp, i), depth + 1, out, parts);
    return;
  }
  // The walk stops here, which keeps the inner message's texts and files from mixing with the
  // outer one's.
  if (GMIME_IS_MESSAGE_PART(o)) {
    // A message passed on whole: an attachment of its own, as its bytes (.eml).
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
    Attachment a;
    a.content_type = "message/rfc822";
    const char* subject = inner != nullptr ? g_mime_message_get_subject(inner) : nullptr;
    // Subject "Offer" gives "Offer.eml"; with none or an empty one the name is "message.eml".
    a.name = (subject != nullptr && *subject != '\0' ? text_of(subject) : std::string("message")) + ".eml";
    if (inner != nullptr) {
      GText bytes(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
      if (bytes) a.data = bytes.get();
    }
    out.attachments.push_back(std::move(a));
    return;
  }
  if (!GMIME_IS_PART(o)) return;
  GMimePart* part = GMIME_PART(o);
  const bool attachment = g_mime_part_is_attachment(part) != 0;
  if (!attachment && GMIME_IS_TEXT_PART(o)) {
    const bool plain = is_type(o, "text", "plain");
    const bool html = is_type(o, "text", "html");
    // The first text that is not empty fills each slot. Later ones go on to the attachments below
    // instead of being lost, as does a text part without content.
    if ((plain && out.text.empty()) || (html && out.html.empty())) {
      auto text = decoded_text(GMIME_TEXT_PART(o));
      if (text) {
        (plain ? out.text : out.html) = readable_text(*text);
        return;
      }
    }
  }
  Attachment a;
  a.content_type = mime_type_of(o);
  a.name = text_of(g_mime_part_get_filename(part));
  a.content_id = text_of(g_mime_part_get_content_id(part));
  // A Content-ID on a part not marked as an attachment means the HTML may refer to it, as with an
  // embedded picture.
  a.inline_part = !attachment && !a.content_id.empty();
  a.data = decoded_bytes(part);
  out.attachments.push_back(std::move(a));
}

// A recipient text checked whole: its mailbox, or "<what>: <reason>".
Expected<Mailbox, std::string> recipient(const char* what, std::string_view text) {
  auto m = parse_one_mailbox(text);
  if (!m) return std::unexpected(std::string(what) + ": " + m.error());
  return m;
}

void add_mailbox(GMimeMessage* msg, GMimeAddressType type, const Mailbox& m) {
  // A line break in a display name could start a header field of its own, so controls are taken
  // out first.
  const std::string name = without_controls(m.name);
  g_mime_message_add_mailbox(msg, type, name.c_str(), m.address.c_str());
}

GPtr<GMimeObject> text_part(std::string_view body, const char* subtype = "plain") {
  // GMime writes the part with LF line ends; the whole message becomes CRLF afterwards.
  std::string text;
  // crlf_lines brings the line ends to one form, and dropping every CR then leaves LF alone.
  for (char c : crlf_lines(body)) {
    if (c != '\r') text.push_back(c);
  }
  GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype));
  g_mime_text_part_set_charset(part.get(), "utf-8");
  GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
  // Needs the content in place, since GMime scans it. Plain ASCII with short lines needs no
  // encoding and is answered with DEFAULT, which is then named as 7bit; other text gets an
  // encoding that fits in 7 bits.
  GMimeContentEncoding encoding =
      g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
  if (encoding == GMIME_CONTENT_ENCODING_DEFAULT) encoding = GMIME_CONTENT_ENCODING_7BIT;
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), encoding);
  // release hands the one reference over under the base type; the count does not change.
  return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

// Makes an attachment, or with `picture` a part the HTML shows by its Content-ID.
GPtr<GMimeObject> file_part(const ComposeSpec::File& f, bool picture = false) {
  std::string type = f.content_type.empty() ? std::string("application/octet-stream") : f.content_type;
  // Split at the first slash: "image/png" gives "image" and "png". In "text/plain; charset=x" the
  // second half holds ";" and a blank, fails the token test, and the file goes out as
  // application/octet-stream.
  const auto slash = type.find('/');
  std::string major = slash == std::string::npos ? std::string("application") : type.substr(0, slash);
  std::string minor = slash == std::string::npos ? std::string("octet-stream") : type.substr(slash + 1);
  // A type is two tokens; anything else would not read back as one.
  auto token = [](const std::string& t) {
    return !t.empty() && t.size() < 128 &&
           std::all_of(
               t.begin(), t.end(),
               [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '+' || c == '_'; });
  };
  if (!token(major) || !token(minor)) major = "application", minor = "octet-stream";
  GPtr<GMimePart> part(g_mime_part_new_with_type(major.c_str(), minor.c_str()));
  const std::string name = without_controls(f.name);
  // A picture without a name gets no file name at all; an attachment has one set even when it is
  // empty.
  if (!name.empty() || !picture) g_mime_part_set_filename(part.get(), name.c_str());
  if (picture) {
    g_mime_part_set_content_id(part.get(), without_controls(f.content_id).c_str());
    // Comes after the file name, so that whatever disposition setting the name brought along, the
    // picture ends up inline.
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_INLINE);
  }
  GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(f.data.data(), f.data.size()));
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  // Base64 whatever the type: message_text rewrites line ends across the whole message, and bytes
  // left bare would be changed by that.
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

// The HTML as a document of its own (a fragment gets the head that names its charset).
std::string html_document(std::string_view html) {
  std::size_t i = 0;
  while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
  // Fourteen characters are enough, as the longest prefix compared has nine. Leading blanks are
  // skipped for the test only and stay in the document returned.
  const std::string_view start = html.substr(i, 14);
  auto starts = [&](std::string_view with) {
    return start.size() >= with.size() && strncasecmp(start.data(), with.data(), with.size()) == 0;
  };
  if (starts("<!doctype") || starts("<html")) return std::string(html);
  // The charset named here is the one text_part sets on the part.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n" + std::string(html) +
         "\n</body></html>\n";
}

// The body: the text alone, or text and HTML side by side, the HTML's pictures beside it.
GPtr<GMimeObject> body_part(const ComposeSpec& spec) {
  if (spec.html.empty()) return text_part(spec.body);
  GPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  // Order matters: in multipart/alternative the last version is the richest, and mail programs
  // show the last one they can, so plain text comes before HTML. When no text was given, it is
  // made from the HTML. The temporary part may go at the end of the statement because the
  // multipart holds its own reference.
  g_mime_multipart_add(alternative.get(), text_part(spec.body.empty() ? html_to_text(spec.html) : spec.body).get());
  g_mime_multipart_add(alternative.get(), text_part(html_document(spec.html), "html").get());
  const bool pictures = std::any_of(spec.files.begin(), spec.files.end(),
                                    [](const ComposeSpec::File& f) { return !f.content_id.empty(); });
  if (!pictures) return GPtr<GMimeObject>(GMIME_OBJECT(alternative.release()));
  GPtr<GMimeMultipart> related(g_mime_multipart_new_with_subtype("related"));
  // The first part of multipart/related is the one displayed, and the pictures after it are looked
  // up from there.
  g_mime_multipart_add(related.get(), GMIME_OBJECT(alternative.get()));
  for (const auto& f : spec.files) {
    // Files without a Content-ID are passed over here; compose_message attaches them around this
    // body.
    if (!f.content_id.empty()) g_mime_multipart_add(related.get(), file_part(f, true).get());
  }
  return GPtr<GMimeObject>(GMIME_OBJECT(related.release()));
}

std::string angle(const std::string& id) { return "<" + without_controls(id) + ">"; }

std::string message_text(GMimeMessage* msg) {
  // The default options are shared by the whole library, so the CRLF setting goes into a clone.
  GMimeFormatOptions* opts = g_mime_format_options_clone(g_mime_format_options_get_default());
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  GText out(g_mime_object_to_string(GMIME_OBJECT(msg), opts));
  g_mime_format_options_free(opts);
  // A last pass for line ends that are still bare LF, for instance inside part content. A failed
  // write gives an empty string.
  return crlf_lines(out ? std::string_view(out.get()) : std::string_view());
}

}  // namespace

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
  // The message takes its own reference to the date, so ours is released right after.
  g_mime_message_set_date(msg.get(), utc);
  g_date_time_unref(utc);

  GPtr<GMimeObject> part = text_part(body);
  g_mime_message_set_mime_part(msg.get(), part.get());
  return message_text(msg.get());
}

HeaderInfo parse_header_fields(std::string_view header) {
  init_gmime();
  HeaderInfo h;
  std::string block(header);
  // The parser needs the blank line that closes a header: "Subject: a\\r\\n" gets a second CRLF,
  // and a block that already ends with a blank line is left as it is.
  if (!block.ends_with("\r\n\r\n") && !block.ends_with("\n\n")) block += "\r\n";
  GPtr<GMimeMessage> msg = parsed(block);
  // There is no error to report: a header that does not parse gives a HeaderInfo with its
  // defaults.
  if (!msg) return h;
  h.subject = text_of(g_mime_message_get_subject(msg.get()));
  auto from = mailboxes_of(g_mime_message_get_from(msg.get()));
  if (!from.empty()) h.from = from.front();
  h.to = mailboxes_of(g_mime_message_get_to(msg.get()));
  h.cc = mailboxes_of(g_mime_message_get_cc(msg.get()));
  h.reply_to = mailboxes_of(g_mime_message_get_reply_to(msg.get()));
  h.message_id = text_of(g_mime_message_get_message_id(msg.get()));
  // The field may hold several ids; the first is taken as the parent, while References keeps its
  // list in order.
  auto in_reply_to = message_ids(g_mime_object_get_header(GMIME_OBJECT(msg.get()), "In-Reply-To"));
  if (!in_reply_to.empty()) h.in_reply_to = in_reply_to.front();
  h.references = message_ids(g_mime_object_get_header(GMIME_OBJECT(msg.get()), "References"));
  // GMime answers in seconds, the result is in milliseconds. Without a date the field keeps its
  // default.
  if (GDateTime* d = g_mime_message_get_date(msg.get())) h.date = g_date_time_to_unix(d) * 1000;
  // The type of the message's body, not of the message itself (message/rfc822).
  GMimeObject* body = g_mime_message_get_mime_part(msg.get());
  GMimeContentType* ct = body != nullptr ? g_mime_object_get_content_type(body) : nullptr;
  h.mixed = ct != nullptr && g_mime_content_type_is_type(ct, "multipart", "mixed");
  return h;
}

MessageContent parse_message_content(std::string_view raw) {
  init_gmime();
  MessageContent out;
  GPtr<GMimeMessage> msg = parsed(raw);
  // A message that cannot be taken apart is shown whole as text, not as an error.
  if (!msg || g_mime_message_get_mime_part(msg.get()) == nullptr) {
    out.text = lossy_utf8_string(raw);
    return out;
  }
  std::size_t parts = 0;
  collect_parts(g_mime_message_get_mime_part(msg.get()), 0, out, parts);
  return out;
}

// Checks every address before building anything, so a bad recipient ends the call with no
// half-made message. The result has the addresses to deliver to, the message to send and the copy
// to keep, which differ only when there are Bcc recipients.
Expected<Composed, std::string> compose_message(const ComposeSpec& spec) {
  init_gmime();
  Composed out;
  std::set<std::string> seen;
  auto envelope = [&](const Mailbox& m) {
    // An address given in both to and cc is delivered to once but stays in both header fields. The
    // comparison is exact, so a difference in case makes two entries.
    if (seen.insert(m.address).second) out.envelope.push_back(m.address);
  };
  std::vector<Mailbox> to, cc, bcc;
  // The order to, cc, bcc decides the order of the envelope and which bad entry is reported first.
  for (auto [what, texts, into] :
       {std::tuple{"to", &spec.to, &to}, std::tuple{"cc", &spec.cc, &cc}, std::tuple{"bcc", &spec.bcc, &bcc}}) {
    for (const auto& t : *texts) {
      VX_TRY(Mailbox m, recipient(what, t));
      envelope(m);
      into->push_back(std::move(m));
    }
  }
  std::optional<Mailbox> reply_to;
  // A blank reply-to means none; parsed like the others it would be refused with "no address".
  if (!vx::postel::typed_address(spec.reply_to).empty()) {
    VX_TRY(reply_to, recipient("reply-to", spec.reply_to));
  }
  // Everything is made anew on each call, parts included, so the two messages share no GMime
  // objects.
  auto build = [&](bool with_bcc) {
    GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
    add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, spec.from);
    for (const auto& m : to) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, m);
    for (const auto& m : cc) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_CC, m);
    if (with_bcc) {
      for (const auto& m : bcc) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_BCC, m);
    }
    if (reply_to) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_REPLY_TO, *reply_to);
    const std::string subj = without_controls(spec.subject);
    g_mime_message_set_subject(msg.get(), subj.c_str(), "utf-8");
    GDateTime* utc = g_date_time_new_from_unix_utc(spec.now_epoch_ms / 1000);
    g_mime_message_set_date(msg.get(), utc);
    g_date_time_unref(utc);
    if (!spec.message_id.empty()) g_mime_message_set_message_id(msg.get(), without_controls(spec.message_id).c_str());
    // A header set directly is written as given, so the angle brackets are added here;
    // g_mime_message_set_message_id above takes the bare id.
    if (!spec.in_reply_to.empty())
      g_mime_object_set_header(GMIME_OBJECT(msg.get()), "In-Reply-To", angle(spec.in_reply_to).c_str(), nullptr);
    if (!spec.references.empty()) {
      std::string refs;
      // Ids "a@x" and "b@x" become "<a@x> <b@x>", with no blank before the first.
      for (const auto& r : spec.references) refs += (refs.empty() ? "" : " ") + angle(r);
      g_mime_object_set_header(GMIME_OBJECT(msg.get()), "References", refs.c_str(), nullptr);
    }
    GPtr<GMimeObject> body = body_part(spec);
    // The pictures of an HTML body are in it already; any other file is attached.
    auto attached = [&](const ComposeSpec::File& f) { return spec.html.empty() || f.content_id.empty(); };
    // A multipart/mixed is made only when something goes into it. With no HTML, a file with a
    // Content-ID is attached like the rest, since nothing would show it.
    if (std::none_of(spec.files.begin(), spec.files.end(), attached)) {
      g_mime_message_set_mime_part(msg.get(), body.get());
    } else {
      GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
      g_mime_multipart_add(mixed.get(), body.get());
      for (const auto& f : spec.files) {
        if (attached(f)) g_mime_multipart_add(mixed.get(), file_part(f).get());
      }
      g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(mixed.get()));
    }
    return message_text(msg.get());
  };
  // The message sent names no Bcc recipient; they appear in the envelope and in the copy alone.
  // Without any, the copy is the very same text and a second build is spared.
  out.message = build(false);
  out.copy = bcc.empty() ? out.message : build(true);
  return out;
}

}  // namespace vx::postel
