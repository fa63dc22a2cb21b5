#ifndef CLIPCULL_TESTS_SAME_H_
#define CLIPCULL_TESTS_SAME_H_

#include "model/clip_measures.h"
#include "judge/segments.h"

// What the tests mean by "the same": every value bit for bit, so that a NaN,
// a -0.0 or a last bit that moved shows.

// The clip's declared and decoded facts and every pair's measures (the
// camera's motion and the frames' tone included); the
// frames' times and what only some decodes read (the stream's clock, the
// sound, the pictures) are left out.
void expect_same_pairs(const clip_measures& got, const clip_measures& want);

// Everything a decode gives.
void expect_same_measures(const clip_measures& got, const clip_measures& want);

void expect_same_result(const clip_result& got, const clip_result& want);

#endif  // CLIPCULL_TESTS_SAME_H_
