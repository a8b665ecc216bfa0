#pragma once
// Tests only: a call made once a move across file systems has copied an item, before the copy is
// checked against the source, so that a test can change the source in between. Defined only in a
// build with the test seams (VALTRIX_TEST_SEAMS): a release build has no such function, and code
// of the product that called it would not link.

#include <functional>

namespace vx::filra {

// `f` runs on the transfer's thread; an empty one removes it.
void set_before_move_check_for_tests(std::function<void()> f);

}  // namespace vx::filra
