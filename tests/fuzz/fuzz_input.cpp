#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace nimbrel::fuzz {

void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "invariant broken: %s: %.*s\n", what,
                 static_cast<int>(detail.size() > 400 ? 400 : detail.size()), detail.data());
    std::abort();
}

}  // namespace nimbrel::fuzz
