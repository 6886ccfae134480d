#include <cstddef>
#include <cstring>

#include "api/ProfibusDrv.h"
#include "config/configuration_load.h"
#include "iodb/iodb.h"

// The descriptor is the host's record: read it byte by byte at its fixed
// offsets, whatever its alignment.
extern "C" PROFIBUSDRV_API int32_t InitIODB(void* descriptor) {
  if (descriptor == nullptr) return 1;
  pb::Iodb& db = pb::Db();
  // The tables are filled once; a second call would start a second set of workers.
  if (db.InitCalled.exchange(1) != 0) return 1;

  auto* bytes = static_cast<uint8_t*>(descriptor);
  uint16_t first_station;
  uint16_t last_station;
  HostStatusBlock* host_status;
  std::memcpy(&first_station, bytes + offsetof(IodbDescriptor, first_station), sizeof first_station);
  std::memcpy(&last_station, bytes + offsetof(IodbDescriptor, last_station), sizeof last_station);
  std::memcpy(&host_status, bytes + offsetof(IodbDescriptor, host_status), sizeof host_status);
  db.FirstStation.set(first_station);
  db.LastStation.set(last_station);
  db.HostStatus.set(host_status);
  bytes[offsetof(IodbDescriptor, loaded)] = 1;

  return pb::LoadConfiguration(first_station, last_station) == pb::load_succeeded ? 0 : 1;
}
