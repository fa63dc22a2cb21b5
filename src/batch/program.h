#ifndef CLIPCULL_BATCH_PROGRAM_H_
#define CLIPCULL_BATCH_PROGRAM_H_

#include "measure/analysis.h"
#include "batch/batch.h"

// The whole program: streams, command line, input, batch. Returns the exit
// status; throws on failures outside the analysis of a clip. `analyse` is
// the analysis entry unless a benchmark swaps in another scan, and
// `expect_next` what tells it of the clip after the current one.
int clipcull_main(int argc, char** argv,
                  const analyse_fn& analyse = analisar_arquivo,
                  const expect_fn& expect_next = expect_next_clip);

#endif  // CLIPCULL_BATCH_PROGRAM_H_
