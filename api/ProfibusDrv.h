/* ProfibusDrv: I/O driver library for the process controller.
 *
 * The host runtime loads the library, calls InitIODB once with its
 * IodbDescriptor, and then reads and writes points by PointAddress:
 *   bits 15..12 station number, bits 11..8 plate index, bits 7..0 point index.
 * All multi-byte values are in host byte order (little-endian).
 *
 * Usable from C and C++. */
#ifndef PROFIBUSDRV_H
#define PROFIBUSDRV_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PROFIBUSDRV_API __attribute__((visibility("default")))
#else
#define PROFIBUSDRV_API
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

#if defined(__cplusplus)
static_assert(offsetof(HostStatusBlock, io_flags) == 19, "host status layout");
static_assert(offsetof(HostStatusBlock, online_mask_a) == 24, "host status layout");
static_assert(offsetof(HostStatusBlock, online_mask_b) == 26, "host status layout");
static_assert(offsetof(HostStatusBlock, redundancy_mode) == 32, "host status layout");
static_assert(offsetof(HostStatusBlock, fault_flags) == 33, "host status layout");
static_assert(offsetof(HostStatusBlock, heartbeat) == 44, "host status layout");
static_assert(offsetof(IodbDescriptor, host_status) == 6, "descriptor layout");
static_assert(offsetof(IodbDescriptor, loaded) == 22, "descriptor layout");
#endif

/* Start. Result 0: configuration loaded and workers started; 1: refused. */
PROFIBUSDRV_API int32_t  InitIODB(void* descriptor);
PROFIBUSDRV_API void     ReInitIODB(void);            /* does nothing */

/* Point access. Results: 0 done, 1 nothing answers, 4 point index beyond the
 * plate's count, 0xFF station not configured or plate faulted. */
PROFIBUSDRV_API uint16_t GetAiAD(uint16_t address, uint16_t* value);
PROFIBUSDRV_API uint16_t GetDiAD(uint16_t address, int32_t* value);
PROFIBUSDRV_API uint16_t SetAoAD(uint16_t address, const uint16_t* value);
PROFIBUSDRV_API uint16_t SetDoAD(uint16_t address, const int32_t* value);
PROFIBUSDRV_API uint16_t GetAiFloat(void);            /* always 1 */
PROFIBUSDRV_API uint16_t SetAoFloat(void);            /* same function as GetAiFloat */
PROFIBUSDRV_API void     GetSoe(void);                /* same function as ReInitIODB */
PROFIBUSDRV_API uint16_t SetPlNo(void);               /* always 0 */

/* Status queries. */
PROFIBUSDRV_API uint16_t IOStationCheck(uint16_t station, uint8_t* buffer);                   /* 32-byte buffer */
PROFIBUSDRV_API uint16_t SinglePlateRequest(uint16_t station, uint16_t plate, uint8_t* buffer); /* >= 552 bytes */
PROFIBUSDRV_API uint16_t GetPlInfo(uint8_t* buffer);                                          /* >= 1105 bytes */

/* Redundancy and panel ports. */
PROFIBUSDRV_API int32_t  CheckMain(void);
PROFIBUSDRV_API uint16_t SwitchToXXXX(uint8_t mode);  /* 0x80 main, 0x87 standby; 0, 200, 201, 203 */
PROFIBUSDRV_API void     WatchDog344(void);
PROFIBUSDRV_API void     TurnConfiglampOn(void);
PROFIBUSDRV_API void     TurnConfiglampOff(void);

/* Off-target hooks: simulated hardware and virtual time. */
typedef struct PlatformPortDevice {
    void*   context;
    uint8_t (*read)(void* context, uint16_t port);
    void    (*write)(void* context, uint16_t port, uint8_t value);
} PlatformPortDevice;

PROFIBUSDRV_API void     PlatformUsePortDevice(const PlatformPortDevice* device); /* before InitIODB; NULL restores the default; the struct is copied */
PROFIBUSDRV_API void     PlatformUseVirtualTime(uint32_t start_tick);           /* before InitIODB */
PROFIBUSDRV_API void     PlatformAdvance(uint32_t ms);                          /* host thread, virtual time only */
PROFIBUSDRV_API uint32_t PlatformTickCount(void);                               /* the tick count the library sees */
PROFIBUSDRV_API void     PlatformSetConfigDirectory(const char* directory);     /* before InitIODB; replaces ConfigDirectory */

#ifdef __cplusplus
}
#endif

#endif /* PROFIBUSDRV_H */
