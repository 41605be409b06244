/*
 * Holds one process-wide atomic flag: a request stays set through any number of reads until
 * ClearStopRequest lowers it.
 */
#include "system/StopRequest.h"

#include <atomic>

namespace {
std::atomic<bool> GStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
} // namespace

void RequestStop() { GStopRequested.store(true); }

bool StopRequested() { return GStopRequested.load(); }

void ClearStopRequest() { GStopRequested.store(false); }
