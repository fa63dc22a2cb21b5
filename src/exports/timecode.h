#ifndef CLIPCULL_EXPORTS_TIMECODE_H_
#define CLIPCULL_EXPORTS_TIMECODE_H_

// Timecodes live in the model with the clock that reads them; the writers
// reach them here while they move to that header.
#include "model/timecode.h"

#endif  // CLIPCULL_EXPORTS_TIMECODE_H_
