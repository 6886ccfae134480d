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

// The library's load with all its effects (events, the debug port) but no
// worker started: for LoadConfiguration, and for tests that run the load
// many times in one process.
int LoadConfigurationTables(uint16_t first_station, uint16_t last_station);

struct Iodb;
class LoadObserver;

// The same load from the file at path into db, telling observer each key it
// reads, each slave it takes and why it stops, without any effect beyond db:
// no event is created (ResponseEvent stays null), the debug port is not
// opened (the debug word stays as read) and no worker is started. Tools call
// the form in config/load_observer.h, which brings its own db.
int LayOutConfiguration(const char* path, uint16_t first_station, uint16_t last_station, Iodb& db,
                        LoadObserver& observer);

}  // namespace pb
