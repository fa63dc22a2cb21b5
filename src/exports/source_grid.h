#ifndef CLIPCULL_EXPORTS_SOURCE_GRID_H_
#define CLIPCULL_EXPORTS_SOURCE_GRID_H_

#include <vector>

#include "exports/clock.h"
#include "exports/outcome.h"

// The clip whose rate and size a timeline takes: the first analysed one
// with a kept segment, else the first analysed one; null when none was.
const clip_outcome* timeline_lead(const std::vector<clip_outcome>& clips);

#endif  // CLIPCULL_EXPORTS_SOURCE_GRID_H_
