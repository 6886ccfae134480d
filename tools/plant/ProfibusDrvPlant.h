/* ProfibusDrvPlant: the simulated plant of a pbsim plant file, for host
 * runtimes written in C that run the driver off the board.
 *
 * A plant opened here is checked against its ProfibusDrv.ini as pbsim checks
 * it, and its simulated hardware (the master card with its bus slaves, the
 * board's redundancy and lamp ports) is built behind one port device. The
 * host then hands that device and the INI's directory to the driver's
 * off-target hooks before InitIODB:
 *
 *   PlatformUseVirtualTime(0);            (or leave the driver in real time)
 *   PlatformUsePortDevice(PbPlantPortDevice(plant));
 *   PlatformSetConfigDirectory(PbPlantIniDirectory(plant));
 *
 * The plant's timed scenario (actions, expectations, faults, moving inputs)
 * is pbsim's business and is not run here; the plant's constant inputs that
 * hold from 0 ms are set when it is opened.
 *
 * Usable from C and C++. */
#ifndef PROFIBUSDRVPLANT_H
#define PROFIBUSDRVPLANT_H

#include <stddef.h>
#include <stdint.h>

#include "ProfibusDrv.h"

#if defined(_WIN32)
#if defined(ProfibusDrvPlant_EXPORTS) /* building the DLL */
#define PROFIBUSDRVPLANT_API __declspec(dllexport)
#else
#define PROFIBUSDRVPLANT_API
#endif
#elif defined(__GNUC__)
#define PROFIBUSDRVPLANT_API __attribute__((visibility("default")))
#else
#define PROFIBUSDRVPLANT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PbPlant PbPlant;

/* Reads the plant file, checks it against its ProfibusDrv.ini and builds its
 * hardware, whose clock is the driver's PlatformTickCount. NULL when the
 * plant is refused; error (error_size bytes, may be NULL) then says why, as
 * "file:line: what". The plant stays until the process ends: the driver's
 * threads reach its hardware for as long as they run. */
PROFIBUSDRVPLANT_API PbPlant* PbPlantOpen(const char* plant_file, char* error, size_t error_size);

/* The port device of the plant's hardware, for PlatformUsePortDevice. */
PROFIBUSDRVPLANT_API const PlatformPortDevice* PbPlantPortDevice(PbPlant* plant);

/* The directory of the plant's ProfibusDrv.ini, for PlatformSetConfigDirectory. */
PROFIBUSDRVPLANT_API const char* PbPlantIniDirectory(const PbPlant* plant);

/* The station range the plant gives the IodbDescriptor. */
PROFIBUSDRVPLANT_API uint16_t PbPlantFirstStation(const PbPlant* plant);
PROFIBUSDRVPLANT_API uint16_t PbPlantLastStation(const PbPlant* plant);

/* The value that the simulated plate last received for an output point,
 * named as the host addresses it ("1.3.ao0", "4.0.do3"). 1 with *value set;
 * 0 when no simulated plate on the bus serves that output. */
PROFIBUSDRVPLANT_API int PbPlantOutput(const PbPlant* plant, const char* point, int32_t* value);

#ifdef __cplusplus
}
#endif

#endif /* PROFIBUSDRVPLANT_H */
