// qpdf, opened by the first printed document that gets a header, footer or page numbers drawn on
// it: loading it at start brought in a dozen libraries of its own (GnuTLS with p11-kit, nettle and
// GMP, libjpeg, zlib) and their initialisers, on every start.
#include <qpdf/qpdf-c.h>

#include <cstddef>

#include "platform/libraries/lazy_library.hpp"

namespace {
// Defines the part of qpdf's C interface that the program uses, under qpdf's own names, and passes
// the calls to the shared library. The calls revolve around one qpdf_data handle: qpdf_init makes
// it, qpdf_read_memory loads a document, the qpdf_oh functions read and change its objects, then
// qpdf_init_write_memory must come before qpdf_write, and only after that does qpdf_get_buffer
// have a result. Many parameters below are called qpdf, so a library object of that name would be
// hidden inside those functions.
vx::platform::LazyLibrary qpdf_library("libqpdf.so.29");
}  // namespace

extern "C" {

// Cleanup takes the address of the handle, where the other entries take the handle itself, because
// it also sets the caller's variable to null. The bytes from qpdf_get_buffer belong to the handle
// and must be copied out before this call. A qpdf_oh is a number that means something only with
// the qpdf_data that issued it, so it cannot be carried from one document to another. Page numbers
// start at zero: a document of 3 pages has 0, 1 and 2. The QPDF_ERROR_CODE results are bit sets in
// which warnings are 1 and errors 2, so a nonzero result alone does not mean failure.
VX_FORWARD(qpdf_library, void, qpdf_cleanup, (qpdf_data * qpdf), (qpdf))
VX_FORWARD(qpdf_library, unsigned char const*, qpdf_get_buffer, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, size_t, qpdf_get_buffer_length, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_error, qpdf_get_error, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, char const*, qpdf_get_error_full_text, (qpdf_data q, qpdf_error e), (q, e))
VX_FORWARD(qpdf_library, int, qpdf_get_num_pages, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_get_page_n, (qpdf_data qpdf, size_t zero_based_index), (qpdf, zero_based_index))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_has_error, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_data, qpdf_init, (void), ())
VX_FORWARD(qpdf_library, QPDF_ERROR_CODE, qpdf_init_write_memory, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_make_indirect_object, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, void, qpdf_oh_append_item, (qpdf_data qpdf, qpdf_oh oh, qpdf_oh item), (qpdf, oh, item))
VX_FORWARD(qpdf_library, void, qpdf_oh_begin_dict_key_iter, (qpdf_data qpdf, qpdf_oh dict), (qpdf, dict))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_oh_dict_more_keys, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, char const*, qpdf_oh_dict_next_key, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_get_array_item, (qpdf_data qpdf, qpdf_oh oh, int n), (qpdf, oh, n))
VX_FORWARD(qpdf_library, int, qpdf_oh_get_array_n_items, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_get_key, (qpdf_data qpdf, qpdf_oh oh, char const* key), (qpdf, oh, key))
VX_FORWARD(qpdf_library, double, qpdf_oh_get_numeric_value, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_oh_has_key, (qpdf_data qpdf, qpdf_oh oh, char const* key), (qpdf, oh, key))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_oh_is_array, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_oh_is_dictionary, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_oh_is_number, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, QPDF_BOOL, qpdf_oh_is_stream, (qpdf_data qpdf, qpdf_oh oh), (qpdf, oh))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_new_array, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_new_dictionary, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_new_null, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_new_stream, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, qpdf_oh, qpdf_oh_parse, (qpdf_data qpdf, char const* object_str), (qpdf, object_str))
VX_FORWARD(qpdf_library, void, qpdf_oh_replace_key, (qpdf_data qpdf, qpdf_oh oh, char const* key, qpdf_oh item),
           (qpdf, oh, key, item))
VX_FORWARD(qpdf_library, void, qpdf_oh_replace_stream_data,
           (qpdf_data qpdf, qpdf_oh stream_oh, unsigned char const* buf, size_t len, qpdf_oh filter,
            qpdf_oh decode_parms),
           (qpdf, stream_oh, buf, len, filter, decode_parms))
VX_FORWARD(qpdf_library, QPDF_ERROR_CODE, qpdf_push_inherited_attributes_to_page, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, QPDF_ERROR_CODE, qpdf_read_memory,
           (qpdf_data qpdf, char const* description, char const* buffer, unsigned long long size, char const* password),
           (qpdf, description, buffer, size, password))
VX_FORWARD(qpdf_library, void, qpdf_set_decode_level, (qpdf_data qpdf, enum qpdf_stream_decode_level_e level),
           (qpdf, level))
VX_FORWARD(qpdf_library, void, qpdf_set_suppress_warnings, (qpdf_data qpdf, QPDF_BOOL value), (qpdf, value))
VX_FORWARD(qpdf_library, void, qpdf_silence_errors, (qpdf_data qpdf), (qpdf))
VX_FORWARD(qpdf_library, QPDF_ERROR_CODE, qpdf_write, (qpdf_data qpdf), (qpdf))

}  // extern "C"
