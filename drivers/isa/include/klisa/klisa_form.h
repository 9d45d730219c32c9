// The ISA form of the channel engine: the ISA state numbers, dispatch,
// hook, worker and scheduler rules the driver entry gives its context.
#pragma once

#include <klcore/kl_form.h>

extern const KL_ENGINE_FORM KlIsaEngineForm;
