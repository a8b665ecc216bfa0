// libetpan, opened by the first IMAP or SMTP session.
#include <libetpan/libetpan.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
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
VX_FORWARD(etpan, int, mailsmtp_mail, (mailsmtp * session, const char* from), (session, from))
VX_FORWARD(etpan, int, mailsmtp_rcpt, (mailsmtp * session, const char* to), (session, to))
VX_FORWARD(etpan, int, mailsmtp_data, (mailsmtp * session), (session))
VX_FORWARD(etpan, int, mailsmtp_data_message, (mailsmtp * session, const char* message, size_t size),
           (session, message, size))
VX_FORWARD(etpan, int, mailsmtp_quit, (mailsmtp * session), (session))
VX_FORWARD(etpan, const char*, mailsmtp_strerror, (int errnum), (errnum))

// IMAP
VX_FORWARD(etpan, mailimap*, mailimap_new, (size_t progr_rate, progress_function* progr_fun), (progr_rate, progr_fun))
VX_FORWARD(etpan, void, mailimap_free, (mailimap * session), (session))
VX_FORWARD(etpan, void, mailimap_set_timeout, (mailimap * session, time_t timeout), (session, timeout))
VX_FORWARD(etpan, int, mailimap_connect, (mailimap * session, mailstream* s), (session, s))
VX_FORWARD(etpan, int, mailimap_login, (mailimap * session, const char* userid, const char* password),
           (session, userid, password))
VX_FORWARD(etpan, int, mailimap_select, (mailimap * session, const char* mb), (session, mb))
VX_FORWARD(etpan, int, mailimap_logout, (mailimap * session), (session))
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

}  // extern "C"
