#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "select/select.h"

int main(int argc, char** argv) {
  try {
    return select_main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Outside the analysis of a clip nothing is recoverable; what was
    // written stands.
    std::fprintf(stderr, "clipcull-select: %s\n", e.what());
    return 1;
  }
}
