// What the host supplies outside R: REprintf, with every message also kept
// so that tests can compare it.
#ifndef VELLUMAR_TEST_HOST_H
#define VELLUMAR_TEST_HOST_H

#include <string>

namespace vellumar_test {
// Everything printed through REprintf since the last call; clears it.
std::string take_messages();
}  // namespace vellumar_test

#endif
