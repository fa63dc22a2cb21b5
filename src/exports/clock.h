#ifndef CLIPCULL_EXPORTS_CLOCK_H_
#define CLIPCULL_EXPORTS_CLOCK_H_

// The clock lives in the model, shared with the judge and clipcull-select;
// the writers reach it here while they move to that header.
#include "model/clock.h"

#endif  // CLIPCULL_EXPORTS_CLOCK_H_
