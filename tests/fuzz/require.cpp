/*
 * On a failed property, prints it and its detail to stderr and aborts.
 */
#include "tests/fuzz/require.h"

#include <cstdio>
#include <cstdlib>

namespace orvex::fuzz {

void Require(bool condition, std::string_view what, std::string_view detail) {
    if (condition) return;
    // Printed by length, since a view need not end in a zero byte.
    std::fprintf(stderr, "property failed: %.*s\n--- detail ---\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace orvex::fuzz
