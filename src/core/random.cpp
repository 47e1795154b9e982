// Seeding of the runtime generator from R.
#include "Vellumar.h"

#include <cstdlib>

extern "C" void set_seed(int *seed) {
    std::srand(static_cast<unsigned>(seed[0]));
}
