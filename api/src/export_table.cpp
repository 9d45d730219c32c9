// The ordinal table of the built exports, generated from the export list.
#include "kldspdll/kldspdll.h"
#include "win32/dllmain.h"

namespace {

#define KL_EXPORT(ordinal, name) {ordinal, #name, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&name))},
#define KL_RESERVED(ordinal, name)
const KL_ORDINAL_ENTRY kOrdinalEntries[] = {
#include "exports.inc"
};
#undef KL_EXPORT
#undef KL_RESERVED

}  // namespace

KL_DECLARE_ORDINAL_TABLE(kOrdinalEntries, sizeof kOrdinalEntries / sizeof kOrdinalEntries[0])
