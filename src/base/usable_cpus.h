#ifndef CLIPCULL_BASE_USABLE_CPUS_H_
#define CLIPCULL_BASE_USABLE_CPUS_H_

// The CPUs the calling thread may run on (its affinity, which the threads
// it starts inherit), at least 1: what a decode sizes its threads by, not
// every online CPU, so that a process pinned to a few runs no more threads
// than it has CPUs.
int usable_cpus();

#endif  // CLIPCULL_BASE_USABLE_CPUS_H_
