#ifndef CLIPCULL_BATCH_PROGRAM_H_
#define CLIPCULL_BATCH_PROGRAM_H_

#include "analysis/analysis.h"
#include "batch/batch.h"

// The whole program: streams, command line, input, batch. Returns the exit
// status; throws on failures outside the analysis of a clip. `analyse` is
// the analysis entry unless a benchmark swaps in another scan.
int clipcull_main(int argc, char** argv,
                  const analyse_fn& analyse = analisar_arquivo);

#endif  // CLIPCULL_BATCH_PROGRAM_H_
