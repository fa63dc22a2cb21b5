#ifndef CLIPCULL_TESTS_OLDER_BLOB_H_
#define CLIPCULL_TESTS_OLDER_BLOB_H_

#include <string>

#include "model/clip_measures.h"

// The blob an earlier clipcull-select kept of `m` in the measure blob's
// format 2, before the camera's motion and the frames' tone: everything of
// today's format up to the pictures, sealed with its digest.
std::string format_2_blob(clip_measures m);

#endif  // CLIPCULL_TESTS_OLDER_BLOB_H_
