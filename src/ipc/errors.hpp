#pragma once
// Every module error type at once. Each lives beside its module now (src/<m>/errors.hpp, the
// store kit's StoreError in db/errors.hpp, the base error in base/error.hpp); include the one a
// file needs rather than this list.

#include "auth/errors.hpp"
#include "base/error.hpp"
#include "bi/errors.hpp"
#include "db/errors.hpp"
#include "filra/errors.hpp"
#include "mindro/errors.hpp"
#include "plan_action/errors.hpp"
#include "postel/errors.hpp"
