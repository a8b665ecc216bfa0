// libetpan, opened by the first IMAP or SMTP session.
#include <libetpan/libetpan.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
// Every VX_FORWARD line below names this one object, then the return type, the function, its
// parameters and the arguments to pass on. The two lists are matched by hand: in
// mailimap_set_new_interval, first and last have the same type, so swapping them in the second
// list would still compile and would send the range backwards. The number in the library's name is
// its ABI version and has to agree with the headers included above, because the struct layouts and
// constants compiled into the callers come from those headers, while the code that reads them
// comes from the library opened here.
vx::platform::LazyLibrary etpan("libetpan.so.20");
}

extern "C" {

// Streams
VX_FORWARD(etpan, mailstream_low*, mailstream_low_new, (void* data, mailstream_low_driver* driver), (data, driver))
VX_FORWARD(etpan, void, mailstream_low_free, (mailstream_low * s), (s))
VX_FORWARD(etpan, mailstream*, mailstream_new, (mailstream_low * low, size_t buffer_size), (low, buffer_size))
VX_FORWARD(etpan, mailstream_low*, mailstream_get_low, (mailstream * s), (s))
VX_FORWARD(etpan, int, mailstream_close, (mailstream * s), (s))

// SMTP
VX_FORWARD(etpan, mailsmtp*, mailsmtp_new, (size_t progr_rate, progress_function* progr_fun), (progr_rate, progr_fun))
VX_FORWARD(etpan, void, mailsmtp_free, (mailsmtp * session), (session))
VX_FORWARD(etpan, void, mailsmtp_set_timeout, (mailsmtp * session, time_t timeout), (session, timeout))
VX_FORWARD(etpan, int, mailsmtp_connect, (mailsmtp * session, mailstream* s), (session, s))
VX_FORWARD(etpan, int, mailesmtp_ehlo_with_ip, (mailsmtp * session, int useip), (session, useip))
VX_FORWARD(etpan, int, mailsmtp_auth_type, (mailsmtp * session, const char* user, const char* pass, int type),
           (session, user, pass, type))
VX_FORWARD(etpan, int, mailsmtp_oauth2_authenticate, (mailsmtp * session, const char* user, const char* token),
           (session, user, token))
VX_FORWARD(etpan, int, mailsmtp_mail, (mailsmtp * session, const char* from), (session, from))
VX_FORWARD(etpan, int, mailsmtp_rcpt, (mailsmtp * session, const char* to), (session, to))
VX_FORWARD(etpan, int, mailsmtp_data, (mailsmtp * session), (session))
VX_FORWARD(etpan, int, mailsmtp_data_message, (mailsmtp * session, const char* message, size_t size),
           (session, message, size))
VX_FORWARD(etpan, int, mailsmtp_quit, (mailsmtp * session), (session))
VX_FORWARD(etpan, const char*, mailsmtp_strerror, (int errnum), (errnum))

// SASL, which libetpan's AUTH goes through: libetpan counts the references to the Cyrus library
// it set up, whose mechanisms are loaded with the first (it declares this in no installed header).
void mailsasl_ref(void);
// The declaration just above is the only prototype the compiler sees for this function. For a
// function that the headers declare, a forward with another return type or other parameters
// conflicts with that declaration and does not compile; here nothing would object. A C linkage
// name carries no types either, so finding the symbol proves nothing about its signature. If the
// library's version of the function changes, both lines have to be checked by hand against its
// source. The empty last list is the argument list: the function takes nothing, so nothing is
// passed on.
VX_FORWARD(etpan, void, mailsasl_ref, (void), ())

// IMAP
VX_FORWARD(etpan, mailimap*, mailimap_new, (size_t progr_rate, progress_function* progr_fun), (progr_rate, progr_fun))
VX_FORWARD(etpan, void, mailimap_free, (mailimap * session), (session))
VX_FORWARD(etpan, void, mailimap_set_timeout, (mailimap * session, time_t timeout), (session, timeout))
VX_FORWARD(etpan, int, mailimap_connect, (mailimap * session, mailstream* s), (session, s))
VX_FORWARD(etpan, int, mailimap_login, (mailimap * session, const char* userid, const char* password),
           (session, userid, password))
VX_FORWARD(etpan, int, mailimap_oauth2_authenticate, (mailimap * session, const char* user, const char* token),
           (session, user, token))
VX_FORWARD(etpan, int, mailimap_select, (mailimap * session, const char* mb), (session, mb))
VX_FORWARD(etpan, int, mailimap_logout, (mailimap * session), (session))
VX_FORWARD(etpan, int, mailimap_noop, (mailimap * session), (session))
VX_FORWARD(etpan, int, mailimap_fetch,
           (mailimap * session, struct mailimap_set* set, struct mailimap_fetch_type* fetch_type, clist** result),
           (session, set, fetch_type, result))
VX_FORWARD(etpan, int, mailimap_uid_fetch,
           (mailimap * session, struct mailimap_set* set, struct mailimap_fetch_type* fetch_type, clist** result),
           (session, set, fetch_type, result))
VX_FORWARD(etpan, void, mailimap_fetch_list_free, (clist * fetch_list), (fetch_list))
VX_FORWARD(etpan, struct mailimap_set*, mailimap_set_new_single, (uint32_t indx), (indx))
VX_FORWARD(etpan, struct mailimap_set*, mailimap_set_new_interval, (uint32_t first, uint32_t last), (first, last))
VX_FORWARD(etpan, void, mailimap_set_free, (struct mailimap_set * set), (set))
VX_FORWARD(etpan, struct mailimap_date_time*, mailimap_date_time_new,
           (int day, int month, int year, int hour, int min, int sec, int zone),
           (day, month, year, hour, min, sec, zone))
VX_FORWARD(etpan, void, mailimap_date_time_free, (struct mailimap_date_time * date_time), (date_time))
VX_FORWARD(etpan, struct mailimap_fetch_type*, mailimap_fetch_type_new_fetch_att_list_empty, (void), ())
VX_FORWARD(etpan, struct mailimap_fetch_type*, mailimap_fetch_type_new_fetch_att,
           (struct mailimap_fetch_att * fetch_att), (fetch_att))
VX_FORWARD(etpan, int, mailimap_fetch_type_new_fetch_att_list_add,
           (struct mailimap_fetch_type * fetch_type, struct mailimap_fetch_att* fetch_att), (fetch_type, fetch_att))
VX_FORWARD(etpan, void, mailimap_fetch_type_free, (struct mailimap_fetch_type * fetch_type), (fetch_type))
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_uid, (void), ())
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_envelope, (void), ())
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_internaldate, (void), ())
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_body_section, (struct mailimap_section * section),
           (section))
VX_FORWARD(etpan, struct mailimap_section*, mailimap_section_new, (struct mailimap_section_spec * sec_spec), (sec_spec))
VX_FORWARD(etpan, struct mailimap_extension_data*, mailimap_extension_data_new,
           (struct mailimap_extension_api * extension, int type, void* data), (extension, type, data))
VX_FORWARD(etpan, int, mailimap_extension_register, (struct mailimap_extension_api * extension), (extension))

// The local copy: folders, flags, searches, moves, appends, STARTTLS
VX_FORWARD(etpan, int, clist_insert_after, (clist * lst, clistiter* iter, void* data), (lst, iter, data))
VX_FORWARD(etpan, clist*, clist_new, (void), ())
VX_FORWARD(etpan, int, mailesmtp_starttls, (mailsmtp * session), (session))
VX_FORWARD(etpan, int, mailimap_append,
           (mailimap * session, const char* mailbox, struct mailimap_flag_list* flag_list,
            struct mailimap_date_time* date_time, const char* literal, size_t literal_size),
           (session, mailbox, flag_list, date_time, literal, literal_size))
VX_FORWARD(etpan, int, mailimap_capability, (mailimap * session, struct mailimap_capability_data** result),
           (session, result))
VX_FORWARD(etpan, void, mailimap_capability_data_free, (struct mailimap_capability_data * cap_data), (cap_data))
VX_FORWARD(etpan, int, mailimap_create, (mailimap * session, const char* mb), (session, mb))
VX_FORWARD(etpan, int, mailimap_examine, (mailimap * session, const char* mb), (session, mb))
VX_FORWARD(etpan, int, mailimap_examine_condstore, (mailimap * session, const char* mb, uint64_t* p_mod_sequence_value),
           (session, mb, p_mod_sequence_value))
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_body_peek_section,
           (struct mailimap_section * section), (section))
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_flags, (void), ())
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_rfc822_size, (void), ())
VX_FORWARD(etpan, int, mailimap_flag_list_add, (struct mailimap_flag_list * flag_list, struct mailimap_flag* f),
           (flag_list, f))
VX_FORWARD(etpan, void, mailimap_flag_list_free, (struct mailimap_flag_list * flag_list), (flag_list))
VX_FORWARD(etpan, struct mailimap_flag_list*, mailimap_flag_list_new_empty, (void), ())
VX_FORWARD(etpan, struct mailimap_flag*, mailimap_flag_new_answered, (void), ())
VX_FORWARD(etpan, struct mailimap_flag*, mailimap_flag_new_deleted, (void), ())
VX_FORWARD(etpan, struct mailimap_flag*, mailimap_flag_new_draft, (void), ())
VX_FORWARD(etpan, struct mailimap_flag*, mailimap_flag_new_flag_keyword, (char* flag_keyword), (flag_keyword))
VX_FORWARD(etpan, struct mailimap_flag*, mailimap_flag_new_flagged, (void), ())
VX_FORWARD(etpan, struct mailimap_flag*, mailimap_flag_new_seen, (void), ())
VX_FORWARD(etpan, int, mailimap_has_extension, (mailimap * session, const char* extension_name),
           (session, extension_name))
VX_FORWARD(etpan, struct mailimap_header_list*, mailimap_header_list_new, (clist * hdr_list), (hdr_list))
VX_FORWARD(etpan, int, mailimap_list, (mailimap * session, const char* mb, const char* list_mb, clist** result),
           (session, mb, list_mb, result))
VX_FORWARD(etpan, void, mailimap_list_result_free, (clist * list), (list))
VX_FORWARD(etpan, void, mailimap_mailbox_data_status_free, (struct mailimap_mailbox_data_status * info), (info))
VX_FORWARD(etpan, void, mailimap_search_key_free, (struct mailimap_search_key * key), (key))
VX_FORWARD(etpan, struct mailimap_search_key*, mailimap_search_key_new_text, (char* sk_text), (sk_text))
VX_FORWARD(etpan, struct mailimap_search_key*, mailimap_search_key_new_uid, (struct mailimap_set * sk_uid), (sk_uid))
VX_FORWARD(etpan, void, mailimap_search_result_free, (clist * search_result), (search_result))
VX_FORWARD(etpan, struct mailimap_section*, mailimap_section_new_header_fields,
           (struct mailimap_header_list * header_list), (header_list))
VX_FORWARD(etpan, int, mailimap_select_condstore, (mailimap * session, const char* mb, uint64_t* p_mod_sequence_value),
           (session, mb, p_mod_sequence_value))
VX_FORWARD(etpan, int, mailimap_set_add_interval, (struct mailimap_set * set, uint32_t first, uint32_t last),
           (set, first, last))
VX_FORWARD(etpan, struct mailimap_set*, mailimap_set_new_empty, (void), ())
VX_FORWARD(etpan, int, mailimap_starttls, (mailimap * session), (session))
VX_FORWARD(etpan, int, mailimap_status,
           (mailimap * session, const char* mb, struct mailimap_status_att_list* status_att_list,
            struct mailimap_mailbox_data_status** result),
           (session, mb, status_att_list, result))
VX_FORWARD(etpan, int, mailimap_status_att_list_add, (struct mailimap_status_att_list * sa_list, int status_att),
           (sa_list, status_att))
VX_FORWARD(etpan, void, mailimap_status_att_list_free, (struct mailimap_status_att_list * status_att_list),
           (status_att_list))
VX_FORWARD(etpan, struct mailimap_status_att_list*, mailimap_status_att_list_new_empty, (void), ())
VX_FORWARD(etpan, void, mailimap_store_att_flags_free, (struct mailimap_store_att_flags * store_att_flags),
           (store_att_flags))
VX_FORWARD(etpan, struct mailimap_store_att_flags*, mailimap_store_att_flags_new_add_flags_silent,
           (struct mailimap_flag_list * flags), (flags))
VX_FORWARD(etpan, struct mailimap_store_att_flags*, mailimap_store_att_flags_new_remove_flags_silent,
           (struct mailimap_flag_list * flags), (flags))
VX_FORWARD(etpan, int, mailimap_uid_copy, (mailimap * session, struct mailimap_set* set, const char* mb),
           (session, set, mb))
VX_FORWARD(etpan, int, mailimap_uid_expunge, (mailimap * session, struct mailimap_set* set), (session, set))
VX_FORWARD(etpan, int, mailimap_uid_fetch_changedsince,
           (mailimap * session, struct mailimap_set* set, struct mailimap_fetch_type* fetch_type,
            uint64_t mod_sequence_value, clist** result),
           (session, set, fetch_type, mod_sequence_value, result))
VX_FORWARD(etpan, int, mailimap_uid_move, (mailimap * session, struct mailimap_set* set, const char* mb),
           (session, set, mb))
VX_FORWARD(etpan, int, mailimap_uid_search,
           (mailimap * session, const char* charset, struct mailimap_search_key* key, clist** result),
           (session, charset, key, result))
VX_FORWARD(etpan, int, mailimap_uid_store,
           (mailimap * session, struct mailimap_set* set, struct mailimap_store_att_flags* store_att_flags),
           (session, set, store_att_flags))
VX_FORWARD(etpan, int, mailimap_uidplus_append,
           (mailimap * session, const char* mailbox, struct mailimap_flag_list* flag_list,
            struct mailimap_date_time* date_time, const char* literal, size_t literal_size,
            uint32_t* uidvalidity_result, uint32_t* uid_result),
           (session, mailbox, flag_list, date_time, literal, literal_size, uidvalidity_result, uid_result))
VX_FORWARD(etpan, int, mailimap_uidplus_uid_copy,
           (mailimap * session, struct mailimap_set* set, const char* mb, uint32_t* uidvalidity_result,
            struct mailimap_set** source_result, struct mailimap_set** dest_result),
           (session, set, mb, uidvalidity_result, source_result, dest_result))
VX_FORWARD(etpan, int, mailimap_uidplus_uid_move,
           (mailimap * session, struct mailimap_set* set, const char* mb, uint32_t* uidvalidity_result,
            struct mailimap_set** source_result, struct mailimap_set** dest_result),
           (session, set, mb, uidvalidity_result, source_result, dest_result))

// A folder's UIDs by message numbers, and a message too large to fetch whole: its structure and
// its parts, each with its header, the first bytes of each
VX_FORWARD(etpan, void, clist_free, (clist * lst), (lst))
VX_FORWARD(etpan, struct mailimap_search_key*, mailimap_search_key_new_set, (struct mailimap_set * sk_set), (sk_set))
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_bodystructure, (void), ())
VX_FORWARD(etpan, struct mailimap_fetch_att*, mailimap_fetch_att_new_body_peek_section_partial,
           (struct mailimap_section * section, uint32_t offset, uint32_t size), (section, offset, size))
VX_FORWARD(etpan, struct mailimap_section_part*, mailimap_section_part_new, (clist * sec_id), (sec_id))
VX_FORWARD(etpan, struct mailimap_section*, mailimap_section_new_header, (void), ())
VX_FORWARD(etpan, struct mailimap_section*, mailimap_section_new_text, (void), ())
VX_FORWARD(etpan, struct mailimap_section*, mailimap_section_new_part, (struct mailimap_section_part * part), (part))
VX_FORWARD(etpan, struct mailimap_section*, mailimap_section_new_part_mime, (struct mailimap_section_part * part),
           (part))

}  // extern "C"
