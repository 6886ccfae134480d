/* ProfibusDrv: I/O driver library for the process controller.
 *
 * The host runtime loads the library, calls InitIODB once with its
 * IodbDescriptor, and then reads and writes points by PointAddress:
 *   bits 15..12 station number, bits 11..8 plate index, bits 7..0 point index.
 * All multi-byte values are in host byte order (little-endian).
 *
 * Usable from C and C++. On Windows the library is ProfibusDrv.dll: every
 * function below is __cdecl (also the callbacks of PlatformPortDevice) and
 * exported under its plain name, undecorated (no leading underscore, no @n),
 * so a host built with any Windows compiler finds it with GetProcAddress or
 * links it through an import library made from api/ProfibusDrv.def. On
 * Windows CE for x86 __cdecl is the only convention; on desktop Windows it
 * keeps a host compiled with another default (such as /Gz) calling correctly. */
#ifndef PROFIBUSDRV_H
#define PROFIBUSDRV_H

#include <stddef.h>

/* Fixed-width types. <stdint.h> where the compiler has it: C99 and later,
 * C++11 and later, GCC and clang in every mode, Microsoft C from Visual C++
 * 2010 (_MSC_VER 1600). The Microsoft compilers before it, those of the
 * Windows CE tool kits among them, and any compiler that defines
 * PROFIBUSDRV_NO_STDINT_H get the same types from the basic ones (the
 * Microsoft <stdint.h> defines them so too). A host whose own headers define
 * the names already defines PROFIBUSDRV_HAVE_FIXED_WIDTH_TYPES. */
#if defined(PROFIBUSDRV_HAVE_FIXED_WIDTH_TYPES)
/* the host's own uint8_t, uint16_t, int32_t and uint32_t */
#elif (defined(_MSC_VER) && _MSC_VER < 1600) || defined(PROFIBUSDRV_NO_STDINT_H)
#include <limits.h>
typedef unsigned char  uint8_t;
typedef unsigned short uint16_t;
#if UINT_MAX == 0xFFFFFFFFu
typedef int            int32_t;
typedef unsigned int   uint32_t;
#else
typedef long           int32_t;
typedef unsigned long  uint32_t;
#endif
#else
#include <stdint.h>
#endif

#if defined(_WIN32)
#define PROFIBUSDRV_CALL __cdecl
#define PROFIBUSDRV_API /* the export list is api/ProfibusDrv.def */
#elif defined(__GNUC__)
#define PROFIBUSDRV_CALL
#define PROFIBUSDRV_API __attribute__((visibility("default")))
#else
#define PROFIBUSDRV_CALL
#define PROFIBUSDRV_API
#endif

/* Checks of the records' layout at compile time: static_assert in C++11
 * (Visual C++ 2010) and later, _Static_assert in C11, elsewhere a type whose
 * array size is negative when the condition fails, one name per line. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define PROFIBUSDRV_LAYOUT(condition, what) static_assert(condition, what)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PROFIBUSDRV_LAYOUT(condition, what) _Static_assert(condition, what)
#else
#define PROFIBUSDRV_JOIN_(a, b) a##b
#define PROFIBUSDRV_JOIN(a, b) PROFIBUSDRV_JOIN_(a, b)
#define PROFIBUSDRV_LAYOUT(condition, what) \
    typedef char PROFIBUSDRV_JOIN(profibusdrv_layout_, __LINE__)[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's status record, shared by address. Byte-exact layout. */
typedef struct HostStatusBlock {
    uint8_t  hold;               /*  0: nonzero idles the plate and station threads */
    uint8_t  reserved_1[18];
    uint8_t  io_flags;           /* 19: 0x08 set by the library while I/O is alive;
                                        0x10 set by the host: outputs may be written */
    uint8_t  reserved_20[4];
    uint16_t online_mask_a;      /* 24: bit s-1 set while station s is online */
    uint16_t online_mask_b;      /* 26: same content as mask A */
    uint8_t  reserved_28[4];
    uint8_t  redundancy_mode;    /* 32: mode last given to SwitchToXXXX */
    uint8_t  fault_flags;        /* 33: 0x80 set by the library when a station is lost or
                                        invalid; outputs only while (byte & 0xA0) == 0 */
    uint8_t  reserved_34[10];
    uint16_t heartbeat;          /* 44: changed by the host while it runs */
    uint8_t  reserved_46[2];
} HostStatusBlock;

/* Passed to InitIODB. Byte-exact layout: the address at offset 6 is
 * pointer-sized (4 bytes on the 32-bit target, 8 on a 64-bit build). */
#pragma pack(push, 1)
typedef struct IodbDescriptor {
    uint16_t         first_station;   /*  0 */
    uint16_t         last_station;    /*  2 */
    uint16_t         unused;          /*  4: not read by the library */
    HostStatusBlock* host_status;     /*  6 */
    uint8_t          reserved[22 - 6 - sizeof(HostStatusBlock*)];
    uint8_t          loaded;          /* 22: set to 1 by InitIODB */
    uint8_t          reserved_23;
} IodbDescriptor;
#pragma pack(pop)

/* Both records are the same on 32-bit and 64-bit builds, except for the
 * width of the address at offset 6 of the descriptor: 4 bytes on the 32-bit
 * target (offsets 6 to 9, reserved 10 to 21), 8 bytes on a 64-bit build. */
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, hold) == 0, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, io_flags) == 19, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, online_mask_a) == 24, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, online_mask_b) == 26, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, redundancy_mode) == 32, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, fault_flags) == 33, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(HostStatusBlock, heartbeat) == 44, "host status layout");
PROFIBUSDRV_LAYOUT(sizeof(HostStatusBlock) == 48, "host status layout");
PROFIBUSDRV_LAYOUT(offsetof(IodbDescriptor, first_station) == 0, "descriptor layout");
PROFIBUSDRV_LAYOUT(offsetof(IodbDescriptor, last_station) == 2, "descriptor layout");
PROFIBUSDRV_LAYOUT(offsetof(IodbDescriptor, unused) == 4, "descriptor layout");
PROFIBUSDRV_LAYOUT(offsetof(IodbDescriptor, host_status) == 6, "descriptor layout");
PROFIBUSDRV_LAYOUT(offsetof(IodbDescriptor, loaded) == 22, "descriptor layout");
PROFIBUSDRV_LAYOUT(sizeof(IodbDescriptor) == 24, "descriptor layout");
PROFIBUSDRV_LAYOUT(sizeof(HostStatusBlock*) == 4 || sizeof(HostStatusBlock*) == 8, "a 4- or 8-byte address");
PROFIBUSDRV_LAYOUT(offsetof(IodbDescriptor, reserved) == 6 + sizeof(HostStatusBlock*), "the reserved bytes follow the address");

/* Start. Result 0: configuration loaded and workers started; 1: refused. */
PROFIBUSDRV_API int32_t  PROFIBUSDRV_CALL InitIODB(void* descriptor);
PROFIBUSDRV_API void     PROFIBUSDRV_CALL ReInitIODB(void);            /* does nothing */

/* Point access. Results: 0 done, 1 nothing answers, 4 point index beyond the
 * plate's count, 0xFF station not configured or plate faulted. */
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL GetAiAD(uint16_t address, uint16_t* value);
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL GetDiAD(uint16_t address, int32_t* value);
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL SetAoAD(uint16_t address, const uint16_t* value);
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL SetDoAD(uint16_t address, const int32_t* value);
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL GetAiFloat(void);            /* always 1 */
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL SetAoFloat(void);            /* same function as GetAiFloat */
PROFIBUSDRV_API void     PROFIBUSDRV_CALL GetSoe(void);                /* same function as ReInitIODB */
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL SetPlNo(void);               /* always 0 */

/* Status queries. */
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL IOStationCheck(uint16_t station, uint8_t* buffer);                   /* 32-byte buffer */
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL SinglePlateRequest(uint16_t station, uint16_t plate, uint8_t* buffer); /* >= 552 bytes */
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL GetPlInfo(uint8_t* buffer);                                          /* >= 1105 bytes */

/* Redundancy and panel ports. */
PROFIBUSDRV_API int32_t  PROFIBUSDRV_CALL CheckMain(void);
PROFIBUSDRV_API uint16_t PROFIBUSDRV_CALL SwitchToXXXX(uint8_t mode);  /* 0x80 main, 0x87 standby; 0, 200, 201, 203 */
PROFIBUSDRV_API void     PROFIBUSDRV_CALL WatchDog344(void);
PROFIBUSDRV_API void     PROFIBUSDRV_CALL TurnConfiglampOn(void);
PROFIBUSDRV_API void     PROFIBUSDRV_CALL TurnConfiglampOff(void);

/* Off-target hooks: simulated hardware and virtual time.
 * The port device given to PlatformUsePortDevice serves every port access
 * whenever one is given, in every build, the board's included. Without one
 * the driver uses the processor's port instructions where the process may:
 * on Linux where ioperm grants ports 0x220 to 0x243 (a refusal is reported
 * once on standard error, and on the debug port when it is open); on Windows
 * only in a build made for the board (the ce-x86 build, or
 * PB_WIN32_PORT_INSTRUCTIONS), since desktop Windows faults on them.
 * Elsewhere the bus is absent: reads give 0xFF and writes go nowhere.
 *
 * Virtual time is not in the board's build (Windows CE has no fibers; the
 * board runs in real time), yet its hooks are exported there too, so that
 * every build has one export table. There they answer that virtual time is
 * not available: PlatformUseVirtualTime leaves the clock in real time,
 * PlatformAdvance sleeps, PlatformTickCount is the system's tick, and
 * PlatformWatchTicks never calls moved, not even the call at once that a
 * build with virtual time makes. A host asks so: PlatformWatchTicks(probe,
 * &flag) and then PlatformWatchTicks(NULL, NULL); flag untouched means no
 * virtual time. */
typedef struct PlatformPortDevice {
    void*   context;
    uint8_t (PROFIBUSDRV_CALL *read)(void* context, uint16_t port);
    void    (PROFIBUSDRV_CALL *write)(void* context, uint16_t port, uint8_t value);
} PlatformPortDevice;

PROFIBUSDRV_API void     PROFIBUSDRV_CALL PlatformUsePortDevice(const PlatformPortDevice* device); /* before InitIODB; NULL restores the default; the struct is copied */
PROFIBUSDRV_API void     PROFIBUSDRV_CALL PlatformUseVirtualTime(uint32_t start_tick);           /* before InitIODB */
PROFIBUSDRV_API void     PROFIBUSDRV_CALL PlatformAdvance(uint32_t ms);                          /* host thread, virtual time only */
PROFIBUSDRV_API uint32_t PROFIBUSDRV_CALL PlatformTickCount(void);                               /* the tick count the library sees */
PROFIBUSDRV_API void     PROFIBUSDRV_CALL PlatformSetConfigDirectory(const char* directory);     /* before InitIODB; replaces ConfigDirectory */

/* Virtual time: moved(context, tick) is called on the thread that drives the
 * schedule each time the tick count moves, and once at once with the tick as
 * it stands, so that a simulated device need not read the tick at every port
 * access. It must not call the library. NULL stops the calls. */
typedef void (PROFIBUSDRV_CALL *PlatformTickMoved)(void* context, uint32_t tick);
PROFIBUSDRV_API void     PROFIBUSDRV_CALL PlatformWatchTicks(PlatformTickMoved moved, void* context);

/* Interleaving in virtual time. Every access the library makes to state its
 * threads share, and every port access, is a point at which the running
 * context may be preempted: a library thread, or the host thread that made
 * this call, inside its calls of the exports. A preempted context is held
 * back for a delay of virtual milliseconds while the others run (a delay of
 * 0 lets only those ready at the same tick run first). Where and for how
 * long is drawn from the seed: each context draws a priority from 0 to 3 and
 * is preempted about once every mean_points * 4^priority of its points, for
 * 0 to delay_max_ms; so the same seed, configuration, devices and host calls
 * give the same run, bit for bit. Call it after PlatformUseVirtualTime from
 * the host thread that drives the schedule, before InitIODB or between two
 * PlatformAdvance calls; each call starts the draws afresh, and mean_points
 * 0 turns interleaving off. Points of other host threads take no part.
 * Returns 1 while interleaving is on; 0 when it is off, and always without
 * virtual time or in a build that has none. */
PROFIBUSDRV_API uint32_t PROFIBUSDRV_CALL PlatformInterleave(uint32_t seed, uint32_t mean_points, uint32_t delay_max_ms);

/* A preemption made by interleaving. Contexts: -1 the host, else a library
 * thread by its number in start order (0 the plate thread, 1 the card
 * thread, then the stations' threads in table order). */
typedef struct PlatformSwitch {
    uint32_t points;       /* points counted since PlatformInterleave, as of the call (wrapping) */
    uint32_t switches;     /* preemptions made since then (wrapping) */
    uint32_t number;       /* of this one, from 1 */
    uint32_t point;        /* the number of the point at which it was made */
    uint32_t tick;         /* the tick count then */
    uint32_t delay_ms;     /* how long the preempted context was held back */
    int32_t  from;         /* the context preempted */
    int32_t  to;           /* the context that ran next (the same one: none other ran) */
    uint32_t line;         /* the source line of the access */
    uint32_t reserved;
    char     access[16];   /* "shared field", "image byte", "host record", "answer word",
                              "plate gate", "store slot", "port read", "port write" */
    char     file[48];     /* the source file of the access, as "card/card_thread.cpp" */
    char     from_name[32];/* "host", "plate thread", "card thread", "station thread 2" */
    char     to_name[32];
} PlatformSwitch;
PROFIBUSDRV_LAYOUT(sizeof(PlatformSwitch) == 168, "switch report layout");

/* Fills *last with the back-th last preemption (0: the last; the last 16 are
 * kept) and with the counts so far; returns 1 when there is such a
 * preemption, else 0 (the counts are filled all the same). Host thread. */
PROFIBUSDRV_API uint32_t PROFIBUSDRV_CALL PlatformLastSwitch(uint32_t back, PlatformSwitch* last);

/* The type of each export's address, for hosts that load the library at
 * run time: PFN_ and the export's name, e.g.
 *   PFN_GetAiAD get_ai = (PFN_GetAiAD)GetProcAddress(library, "GetAiAD"); */
typedef int32_t  (PROFIBUSDRV_CALL *PFN_InitIODB)(void* descriptor);
typedef void     (PROFIBUSDRV_CALL *PFN_ReInitIODB)(void);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_GetAiAD)(uint16_t address, uint16_t* value);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_GetDiAD)(uint16_t address, int32_t* value);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_SetAoAD)(uint16_t address, const uint16_t* value);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_SetDoAD)(uint16_t address, const int32_t* value);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_GetAiFloat)(void);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_SetAoFloat)(void);
typedef void     (PROFIBUSDRV_CALL *PFN_GetSoe)(void);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_SetPlNo)(void);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_IOStationCheck)(uint16_t station, uint8_t* buffer);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_SinglePlateRequest)(uint16_t station, uint16_t plate, uint8_t* buffer);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_GetPlInfo)(uint8_t* buffer);
typedef int32_t  (PROFIBUSDRV_CALL *PFN_CheckMain)(void);
typedef uint16_t (PROFIBUSDRV_CALL *PFN_SwitchToXXXX)(uint8_t mode);
typedef void     (PROFIBUSDRV_CALL *PFN_WatchDog344)(void);
typedef void     (PROFIBUSDRV_CALL *PFN_TurnConfiglampOn)(void);
typedef void     (PROFIBUSDRV_CALL *PFN_TurnConfiglampOff)(void);
typedef void     (PROFIBUSDRV_CALL *PFN_PlatformUsePortDevice)(const PlatformPortDevice* device);
typedef void     (PROFIBUSDRV_CALL *PFN_PlatformUseVirtualTime)(uint32_t start_tick);
typedef void     (PROFIBUSDRV_CALL *PFN_PlatformAdvance)(uint32_t ms);
typedef uint32_t (PROFIBUSDRV_CALL *PFN_PlatformTickCount)(void);
typedef void     (PROFIBUSDRV_CALL *PFN_PlatformSetConfigDirectory)(const char* directory);
typedef void     (PROFIBUSDRV_CALL *PFN_PlatformWatchTicks)(PlatformTickMoved moved, void* context);
typedef uint32_t (PROFIBUSDRV_CALL *PFN_PlatformInterleave)(uint32_t seed, uint32_t mean_points, uint32_t delay_max_ms);
typedef uint32_t (PROFIBUSDRV_CALL *PFN_PlatformLastSwitch)(uint32_t back, PlatformSwitch* last);

#ifdef __cplusplus
}
#endif

#endif /* PROFIBUSDRV_H */
