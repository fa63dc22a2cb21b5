#include <stdexcept>

#include "batch/batch.h"

int run_batch(const options&, std::string_view, std::FILE*, const analyse_fn&, const clock_fn&) { throw std::logic_error("todo"); }
double monotonic_seconds() { throw std::logic_error("todo"); }
int clipcull_main(int, char**) { throw std::logic_error("todo"); }
