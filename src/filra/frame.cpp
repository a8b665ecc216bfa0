#include "filra/frame.hpp"

#include "filra/errors.hpp"
#include "platform/fs_util.hpp"

namespace vx::filra {

FilraError filra_error_from_errno(int err, std::string text) {
  switch (err) {
    case ENOENT: return filra_error(Kind::PathNotFound, std::move(text));
    case EACCES:
    case EPERM: return filra_error(Kind::PermissionDenied, std::move(text));
    case EEXIST: return filra_error(Kind::AlreadyExists, std::move(text));
    default: return filra_error(Kind::IoError, std::move(text));
  }
}

FilraError filra_error_from_io(const std::error_code& ec) {
  int err = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
  return filra_error_from_errno(err, platform::error_text(ec));
}

}  // namespace vx::filra
