/* minimal: the smallest host runtime for the ProfibusDrv driver, to copy.
 *
 * It loads the library at run time, hands it the host's status record in
 * the IodbDescriptor, calls InitIODB, runs one second of 10 ms scan cycles
 * (the heartbeat advancing in each) and reads one analog input. The driver
 * reads ProfibusDrv.ini from this program's directory; without one it has
 * no slave and every point answers 1.
 *
 *   minimal [POINT]    POINT: a PointAddress, 0x4003 by default (station 4,
 *                      plate index 0, analog input 3)
 *
 * Exit codes: 0 InitIODB loaded the configuration; 1 it refused it; 2 the
 * library or one of its exports was not found. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* dlopen, nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ProfibusDrv.h"

typedef void (*Export)(void); /* any export, until cast to its PFN_ type */

#if defined(_WIN32)
#include <windows.h>
static HMODULE library;
static int Load(void) { return (library = LoadLibraryW(L"ProfibusDrv.dll")) != NULL; }
static Export Find(const char* name) { return (Export)GetProcAddress(library, name); }
static void Pause10ms(void) { Sleep(10); }
#else
#include <dlfcn.h>
#include <time.h>
static void* library;
static int Load(void) { return (library = dlopen("libProfibusDrv.so.0", RTLD_NOW)) != NULL; }
static Export Find(const char* name) {
    void* address = dlsym(library, name);
    Export found;
    memcpy(&found, &address, sizeof found); /* C has no cast from void* to a function */
    return found;
}
static void Pause10ms(void) { struct timespec pause = {0, 10000000L}; nanosleep(&pause, NULL); }
#endif

/* The library's threads read and change the status record while the host
 * runs, each field with one relaxed atomic access of its width; the host
 * does the same (on x86 that is one plain aligned load or store). */
#if defined(__GNUC__)
#define SHARED_STORE(field, value) __atomic_store_n(&(field), (value), __ATOMIC_RELAXED)
#define SHARED_LOAD(field) __atomic_load_n(&(field), __ATOMIC_RELAXED)
#else
#define SHARED_STORE(field, value) ((field) = (value))
#define SHARED_LOAD(field) (field)
#endif

int main(int argc, char** argv) {
    /* Both records belong to the host and must outlive the library's use of
     * them: its threads run until the process ends. */
    static HostStatusBlock status;
    static IodbDescriptor descriptor;
    const uint16_t point = (uint16_t)(argc > 1 ? strtoul(argv[1], NULL, 0) : 0x4003);
    PFN_InitIODB init_iodb;
    PFN_GetAiAD get_ai;
    uint16_t value = 0, result;
    int32_t refused;
    int cycle;

    if (!Load()) {
        fprintf(stderr, "minimal: the driver library cannot be loaded\n");
        return 2;
    }
    init_iodb = (PFN_InitIODB)Find("InitIODB");
    get_ai = (PFN_GetAiAD)Find("GetAiAD");
    if (init_iodb == NULL || get_ai == NULL) {
        fprintf(stderr, "minimal: the library lacks InitIODB or GetAiAD\n");
        return 2;
    }

    descriptor.first_station = 1; /* the station numbers this host serves */
    descriptor.last_station = 15;
    descriptor.host_status = &status;
    /* Outputs stay forbidden: offset 19 bit 4 (0x10) is left clear. */
    refused = init_iodb(&descriptor);
    printf("InitIODB -> %d (%s)\n", (int)refused, refused == 0 ? "loaded, workers started" : "refused");
    if (refused != 0) return 1; /* the library stays loaded: never unload it */

    for (cycle = 1; cycle <= 100; ++cycle) { /* the scan cycle; the plate thread watches the heartbeat */
        SHARED_STORE(status.heartbeat, (uint16_t)cycle);
        Pause10ms();
    }
    result = get_ai(point, &value);
    printf("GetAiAD(0x%04X) -> %u", point, (unsigned)result);
    if (result == 0) printf(", value %u", (unsigned)value);
    printf("\nonline mask 0x%04X, I/O %s\n", (unsigned)SHARED_LOAD(status.online_mask_a),
           (SHARED_LOAD(status.io_flags) & 0x08) != 0 ? "alive" : "not alive (no card answers)");
    return 0;
}
