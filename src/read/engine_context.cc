/*
 * Creates the context on the first call; racing first callers get the same one.
 */
#include "read/engine_context.h"

engine_context& the_engine_context() {
  static engine_context* const context = new engine_context;
  return *context;
}
