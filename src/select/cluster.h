#ifndef CLIPCULL_SELECT_CLUSTER_H_
#define CLIPCULL_SELECT_CLUSTER_H_

#include <string>

#include "model/engine.h"
#include "select/arguments.h"

// The steps of a run over many machines (docs/sharding.md). Each returns
// the exit status and says what went wrong on standard error.

// Walks once, writes the plan into the work folder and submits a Slurm
// array of measuring tasks and a gather that depends on it: 0 when both
// were taken, 1 otherwise, 2 for a work folder that holds a plan already.
int cluster_submit(const select_options& o, engine& decoder,
                   const std::string& default_name);

// Clips done, failed and left, and an estimate of the time left; with
// --wait, again until the gather ends, then the gather's own status.
int cluster_status(const select_options& o);

// Measures one shard of the plan into a store on this node's disk,
// publishing it into the work folder as it goes: 0 when every clip of the
// shard is measured or recorded as failed, 4 when this node's engine is
// not the plan's, 2 for a shard or plan that cannot be used, 1 otherwise.
// Under Slurm a task that dies is tried once more on another node.
int cluster_task(const select_options& o, engine& decoder);

// Merges every shard's measures, then judges and exports over the plan's
// clips as one machine does: select_run's status, or 3 when some shard
// has not published all its clips, each such shard named.
int cluster_gather(const select_options& o, engine& decoder, double start);

#endif  // CLIPCULL_SELECT_CLUSTER_H_
