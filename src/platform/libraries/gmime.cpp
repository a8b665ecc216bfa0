// GMime, opened by the first message read or written.
#include <gmime/gmime.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
// Constructed without a list of places, so a libgmime that cannot be opened ends the process at
// the first call into it, and no caller gets a null back. The constructor is constexpr and its
// argument a literal, so the object is ready before any dynamic initialiser runs and nothing is
// opened at start. All the forwarders below share this one object: whichever runs first opens the
// library, and the others then only look up their own symbol. The number in the name is the
// library's binary interface, which has to match the headers included above, because the
// forwarders take their types from them.
vx::platform::LazyLibrary gmime("libgmime-3.0.so.0");
}

extern "C" {

// With these arguments the macro yields a function g_mime_init(void) whose static pointer comes
// from gmime.symbol("g_mime_init") and whose body ends in return real (), which C++ allows for a
// void result. The lookup happens once per function, and the language makes concurrent first
// callers wait for it. The pointer's type comes from the header, but the order of the arguments is
// not checked where types agree: swapping from_charset and to_charset in the list of
// g_mime_filter_charset_new would still compile. Opening the library does not initialise it: no
// forwarder calls g_mime_init, so that stays with the caller.
VX_FORWARD(gmime, void, g_mime_init, (void), ())

// Types
VX_FORWARD(gmime, GType, g_mime_object_get_type, (void), ())
VX_FORWARD(gmime, GType, g_mime_part_get_type, (void), ())
VX_FORWARD(gmime, GType, g_mime_text_part_get_type, (void), ())
VX_FORWARD(gmime, GType, g_mime_multipart_get_type, (void), ())
VX_FORWARD(gmime, GType, internet_address_mailbox_get_type, (void), ())
VX_FORWARD(gmime, GType, g_mime_stream_get_type, (void), ())
VX_FORWARD(gmime, GType, g_mime_stream_mem_get_type, (void), ())
VX_FORWARD(gmime, GType, g_mime_stream_filter_get_type, (void), ())

// Reading
VX_FORWARD(gmime, GMimeStream*, g_mime_stream_mem_new_with_buffer, (const char* buffer, size_t len), (buffer, len))
VX_FORWARD(gmime, GMimeParser*, g_mime_parser_new_with_stream, (GMimeStream * stream), (stream))
VX_FORWARD(gmime, GMimeMessage*, g_mime_parser_construct_message, (GMimeParser * parser, GMimeParserOptions* options),
           (parser, options))
VX_FORWARD(gmime, GMimeObject*, g_mime_message_get_mime_part, (GMimeMessage * message), (message))
VX_FORWARD(gmime, GMimeContentType*, g_mime_object_get_content_type, (GMimeObject * object), (object))
VX_FORWARD(gmime, gboolean, g_mime_content_type_is_type,
           (GMimeContentType * content_type, const char* type, const char* subtype), (content_type, type, subtype))
VX_FORWARD(gmime, int, g_mime_multipart_get_count, (GMimeMultipart * multipart), (multipart))
VX_FORWARD(gmime, GMimeObject*, g_mime_multipart_get_part, (GMimeMultipart * multipart, int index), (multipart, index))
VX_FORWARD(gmime, gboolean, g_mime_part_is_attachment, (GMimePart * mime_part), (mime_part))
VX_FORWARD(gmime, GMimeDataWrapper*, g_mime_part_get_content, (GMimePart * mime_part), (mime_part))
VX_FORWARD(gmime, const char*, g_mime_content_type_get_parameter, (GMimeContentType * content_type, const char* name),
           (content_type, name))
VX_FORWARD(gmime, GMimeStream*, g_mime_stream_mem_new, (void), ())
VX_FORWARD(gmime, GByteArray*, g_mime_stream_mem_get_byte_array, (GMimeStreamMem * mem), (mem))
VX_FORWARD(gmime, GMimeStream*, g_mime_stream_filter_new, (GMimeStream * stream), (stream))
VX_FORWARD(gmime, int, g_mime_stream_filter_add, (GMimeStreamFilter * stream, GMimeFilter* filter), (stream, filter))
VX_FORWARD(gmime, GMimeFilter*, g_mime_filter_charset_new, (const char* from_charset, const char* to_charset),
           (from_charset, to_charset))
VX_FORWARD(gmime, ssize_t, g_mime_data_wrapper_write_to_stream, (GMimeDataWrapper * wrapper, GMimeStream* stream),
           (wrapper, stream))
VX_FORWARD(gmime, int, g_mime_stream_flush, (GMimeStream * stream), (stream))

// Addresses
VX_FORWARD(gmime, InternetAddressList*, internet_address_list_parse, (GMimeParserOptions * options, const char* str),
           (options, str))
VX_FORWARD(gmime, int, internet_address_list_length, (InternetAddressList * list), (list))
VX_FORWARD(gmime, InternetAddress*, internet_address_list_get_address, (InternetAddressList * list, int index),
           (list, index))
VX_FORWARD(gmime, const char*, internet_address_get_name, (InternetAddress * ia), (ia))
VX_FORWARD(gmime, const char*, internet_address_mailbox_get_addr, (InternetAddressMailbox * mailbox), (mailbox))

// Writing
VX_FORWARD(gmime, GMimeMessage*, g_mime_message_new, (gboolean pretty_headers), (pretty_headers))
VX_FORWARD(gmime, void, g_mime_message_add_mailbox,
           (GMimeMessage * message, GMimeAddressType type, const char* name, const char* addr),
           (message, type, name, addr))
VX_FORWARD(gmime, void, g_mime_message_set_subject, (GMimeMessage * message, const char* subject, const char* charset),
           (message, subject, charset))
VX_FORWARD(gmime, void, g_mime_message_set_date, (GMimeMessage * message, GDateTime* date), (message, date))
VX_FORWARD(gmime, void, g_mime_message_set_mime_part, (GMimeMessage * message, GMimeObject* mime_part),
           (message, mime_part))
VX_FORWARD(gmime, GMimeTextPart*, g_mime_text_part_new_with_subtype, (const char* subtype), (subtype))
VX_FORWARD(gmime, void, g_mime_text_part_set_charset, (GMimeTextPart * mime_part, const char* charset),
           (mime_part, charset))
VX_FORWARD(gmime, GMimeDataWrapper*, g_mime_data_wrapper_new_with_stream,
           (GMimeStream * stream, GMimeContentEncoding encoding), (stream, encoding))
VX_FORWARD(gmime, void, g_mime_part_set_content, (GMimePart * mime_part, GMimeDataWrapper* content),
           (mime_part, content))
VX_FORWARD(gmime, GMimeContentEncoding, g_mime_part_get_best_content_encoding,
           (GMimePart * mime_part, GMimeEncodingConstraint constraint), (mime_part, constraint))
VX_FORWARD(gmime, void, g_mime_part_set_content_encoding, (GMimePart * mime_part, GMimeContentEncoding encoding),
           (mime_part, encoding))
VX_FORWARD(gmime, GMimeFormatOptions*, g_mime_format_options_get_default, (void), ())
VX_FORWARD(gmime, GMimeFormatOptions*, g_mime_format_options_clone, (GMimeFormatOptions * options), (options))
VX_FORWARD(gmime, void, g_mime_format_options_set_newline_format,
           (GMimeFormatOptions * options, GMimeNewLineFormat newline), (options, newline))
VX_FORWARD(gmime, void, g_mime_format_options_free, (GMimeFormatOptions * options), (options))
VX_FORWARD(gmime, char*, g_mime_object_to_string, (GMimeObject * object, GMimeFormatOptions* options),
           (object, options))

// Headers, parts and composed messages of the local copy
VX_FORWARD(gmime, char*, g_mime_content_type_get_mime_type, (GMimeContentType * content_type), (content_type))
VX_FORWARD(gmime, InternetAddressList*, g_mime_message_get_cc, (GMimeMessage * message), (message))
VX_FORWARD(gmime, GDateTime*, g_mime_message_get_date, (GMimeMessage * message), (message))
VX_FORWARD(gmime, InternetAddressList*, g_mime_message_get_from, (GMimeMessage * message), (message))
VX_FORWARD(gmime, const char*, g_mime_message_get_message_id, (GMimeMessage * message), (message))
VX_FORWARD(gmime, InternetAddressList*, g_mime_message_get_reply_to, (GMimeMessage * message), (message))
VX_FORWARD(gmime, const char*, g_mime_message_get_subject, (GMimeMessage * message), (message))
VX_FORWARD(gmime, InternetAddressList*, g_mime_message_get_to, (GMimeMessage * message), (message))
VX_FORWARD(gmime, GMimeMessage*, g_mime_message_part_get_message, (GMimeMessagePart * part), (part))
VX_FORWARD(gmime, GType, g_mime_message_part_get_type, (void), ())
VX_FORWARD(gmime, void, g_mime_message_set_message_id, (GMimeMessage * message, const char* message_id),
           (message, message_id))
VX_FORWARD(gmime, void, g_mime_multipart_add, (GMimeMultipart * multipart, GMimeObject* part), (multipart, part))
VX_FORWARD(gmime, GMimeMultipart*, g_mime_multipart_new_with_subtype, (const char* subtype), (subtype))
VX_FORWARD(gmime, const char*, g_mime_object_get_header, (GMimeObject * object, const char* header), (object, header))
VX_FORWARD(gmime, void, g_mime_object_set_header,
           (GMimeObject * object, const char* header, const char* value, const char* charset),
           (object, header, value, charset))
VX_FORWARD(gmime, void, g_mime_object_set_disposition, (GMimeObject * object, const char* disposition),
           (object, disposition))
VX_FORWARD(gmime, const char*, g_mime_part_get_content_id, (GMimePart * mime_part), (mime_part))
VX_FORWARD(gmime, const char*, g_mime_part_get_filename, (GMimePart * mime_part), (mime_part))
VX_FORWARD(gmime, GMimePart*, g_mime_part_new_with_type, (const char* type, const char* subtype), (type, subtype))
VX_FORWARD(gmime, void, g_mime_part_set_content_id, (GMimePart * mime_part, const char* content_id),
           (mime_part, content_id))
VX_FORWARD(gmime, void, g_mime_part_set_filename, (GMimePart * mime_part, const char* filename), (mime_part, filename))
VX_FORWARD(gmime, void, g_mime_references_free, (GMimeReferences * refs), (refs))
VX_FORWARD(gmime, const char*, g_mime_references_get_message_id, (GMimeReferences * refs, int index), (refs, index))
VX_FORWARD(gmime, int, g_mime_references_length, (GMimeReferences * refs), (refs))
VX_FORWARD(gmime, GMimeReferences*, g_mime_references_parse, (GMimeParserOptions * options, const char* text),
           (options, text))
VX_FORWARD(gmime, InternetAddressList*, internet_address_group_get_members, (InternetAddressGroup * group), (group))
VX_FORWARD(gmime, GType, internet_address_group_get_type, (void), ())

}  // extern "C"
