// Exports the host may call that do no work. Each pair is one function
// under two names, as the host expects of them.
#include <cstdint>

#include "api/ProfibusDrv.h"

extern "C" PROFIBUSDRV_API uint16_t GetAiFloat(void) { return 1; }
extern "C" PROFIBUSDRV_API uint16_t SetAoFloat(void) __attribute__((alias("GetAiFloat"), nothrow));

// The tables are filled once and never rebuilt.
extern "C" PROFIBUSDRV_API void ReInitIODB(void) {}
extern "C" PROFIBUSDRV_API void GetSoe(void) __attribute__((alias("ReInitIODB"), nothrow));

extern "C" PROFIBUSDRV_API uint16_t SetPlNo(void) { return 0; }
