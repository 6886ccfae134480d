/* A host made by a Microsoft-compatible compiler and linker (clang for the
 * Microsoft target, lld-link) through ProfibusDrv.lib: its calls reach
 * ProfibusDrv.dll under their plain names, __cdecl. It has no C runtime: the
 * entry point's result is the exit code, 0 when every answer is right. */
#include "ProfibusDrv.h"

int __cdecl HostEntry(void) {
    uint16_t value = 0x5A5A;
    if (GetAiFloat() != 1 || SetAoFloat() != 1 || SetPlNo() != 0) return 1;
    if (GetAiAD(0x1203, &value) != 1 || value != 0x5A5A) return 2; /* before InitIODB nothing answers */
    if (InitIODB(NULL) != 1) return 3;
    return 0;
}
