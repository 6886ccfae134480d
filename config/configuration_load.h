// Loading ProfibusDrv.ini into the I/O database and starting the workers.
#pragma once

#include <cstdint>

namespace pb {

inline constexpr int load_succeeded = 0;
inline constexpr int load_failed = 1;

// Reads the CONFIG and SLAVEn sections into the tables, with the process-image
// offsets, then starts the plate thread, the card thread and one station
// thread per CcStation. A refused configuration stops the load at once with no
// worker started; the fields filled in so far stay, but both counts go back
// to 0, so no slave answers that no worker serves.
int LoadConfiguration(uint16_t first_station, uint16_t last_station);

}  // namespace pb
