// libProfibusDrv.so: the driver with only the names of api/exports.map
// visible. The code lives in pb_core; this file only gives the shared
// library a translation unit of its own.
#include "api/ProfibusDrv.h"
