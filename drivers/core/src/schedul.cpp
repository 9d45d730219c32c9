// Scheduler thread and timers.
#include "klcore/kl_schedul.h"

// Placeholder until the scheduler is built; refuses.
NTSTATUS KlMediaScheduler(PKL_CONFIG_INFO ctx) { return STATUS_NOT_IMPLEMENTED; }
