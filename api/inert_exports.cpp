// Exports the host may call that do no work. Each pair is one function
// under two names, as the host expects of them.
#include <cstdint>

#include "api/ProfibusDrv.h"

// g++ wants an alias to carry its target's nothrow; clang reads nothrow on a
// redeclaration as a throw() that the header's declaration lacks.
#if defined(__clang__)
#define PB_ALIAS_OF(target) __attribute__((alias(target)))
#else
#define PB_ALIAS_OF(target) __attribute__((alias(target), nothrow))
#endif

extern "C" PROFIBUSDRV_API uint16_t GetAiFloat(void) { return 1; }
extern "C" PROFIBUSDRV_API uint16_t SetAoFloat(void) PB_ALIAS_OF("GetAiFloat");

// The tables are filled once and never rebuilt.
extern "C" PROFIBUSDRV_API void ReInitIODB(void) {}
extern "C" PROFIBUSDRV_API void GetSoe(void) PB_ALIAS_OF("ReInitIODB");

extern "C" PROFIBUSDRV_API uint16_t SetPlNo(void) { return 0; }
