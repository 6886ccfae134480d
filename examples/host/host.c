/* pbhost: an example host runtime for the ProfibusDrv driver, in plain C.
 *
 * It does what a host runtime does with the driver: it owns the
 * IodbDescriptor and the HostStatusBlock, allows outputs, calls InitIODB,
 * and then runs a scan cycle that bumps the heartbeat, writes one output
 * point and reads the input points named on the command line. It prints
 * what changes as it goes (results and values of the points, the masks and
 * bits of the host status) and, at the end, the points, the host status and
 * what GetPlInfo and SinglePlateRequest tell about the stations.
 *
 *   pbhost [--simulate PLANT.toml] [--cycles N] [--cycle-ms MS]
 *          [--first S] [--last S] [--write POINT=VALUE] [POINT...]
 *
 * POINT is "station.plate.kindN" as the host addresses it: "1.2.ai0" is
 * analog input 0 of plate index 2 under station number 1 (PointAddress
 * 0x1200); the kinds are ai, di, ao, do.
 *
 * With --simulate the driver runs in virtual time against the simulated
 * plant of a pbsim plant file (ProfibusDrvPlant.h); otherwise it runs in
 * real time on the board's ports and reads ProfibusDrv.ini from the
 * directory of this executable.
 *
 * Exit codes: 0 ran; 1 InitIODB refused the configuration; 2 the command
 * line or the plant was refused. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ProfibusDrv.h"
#ifdef PBHOST_SIMULATE
#include "ProfibusDrvPlant.h"
#endif

enum { max_points = 32, plinfo_bytes = 1105, plate_record_bytes = 552, max_stations = 16 };

enum { io_alive_bit = 0x08, outputs_allowed_bit = 0x10, station_fault_bit = 0x80 };

typedef enum { kind_ai, kind_di, kind_ao, kind_do } PointKind;

typedef struct {
    const char* text;
    uint16_t address;
    PointKind kind;
    int seen;         /* read at least once */
    uint16_t result;  /* of the last call */
    int32_t value;    /* last value read or written */
} Point;

typedef struct {
    const char* plant_file;
    unsigned long cycles;
    unsigned long cycle_ms;
    unsigned long first_station, last_station;
    int have_write;
    Point write;
    Point reads[max_points];
    int read_count;
} Options;

static int Usage(const char* why) {
    fprintf(stderr, "pbhost: %s\n", why);
    fprintf(stderr,
            "usage: pbhost [--simulate PLANT.toml] [--cycles N] [--cycle-ms MS] [--first S] [--last S]\n"
            "              [--write POINT=VALUE] [POINT...]\n"
            "POINT is station.plate.kindN, e.g. 1.2.ai0; kinds ai, di, ao, do\n");
    return 2;
}

/* A whole decimal number from min to max. */
static int ParseNumber(const char* text, unsigned long min, unsigned long max, unsigned long* out) {
    char* end = NULL;
    unsigned long value;
    if (text == NULL || *text < '0' || *text > '9') return 0;
    value = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) return 0;
    *out = value;
    return 1;
}

/* "station.plate.kindN": station and plate 0 to 15, N 0 to 255. */
static int ParsePoint(const char* text, Point* point) {
    char station[8], plate[8], kind[3], index[8];
    unsigned long s, p, n;
    int used = 0;
    if (strlen(text) > 20) return 0;
    if (sscanf(text, "%7[0-9].%7[0-9].%2[a-z]%7[0-9]%n", station, plate, kind, index, &used) != 4) return 0;
    if (text[used] != '\0') return 0;
    if (!ParseNumber(station, 0, 15, &s) || !ParseNumber(plate, 0, 15, &p) || !ParseNumber(index, 0, 255, &n))
        return 0;
    if (strcmp(kind, "ai") == 0)
        point->kind = kind_ai;
    else if (strcmp(kind, "di") == 0)
        point->kind = kind_di;
    else if (strcmp(kind, "ao") == 0)
        point->kind = kind_ao;
    else if (strcmp(kind, "do") == 0)
        point->kind = kind_do;
    else
        return 0;
    point->text = text;
    point->address = (uint16_t)(s << 12 | p << 8 | n);
    point->seen = 0;
    point->result = 0;
    point->value = 0;
    return 1;
}

static int IsInput(const Point* point) { return point->kind == kind_ai || point->kind == kind_di; }

static int ParseWrite(char* text, Point* point) {
    char* equals = strchr(text, '=');
    const char* value = equals != NULL ? equals + 1 : NULL;
    char* end = NULL;
    long long number;
    if (equals == NULL) return 0;
    *equals = '\0';
    if (!ParsePoint(text, point) || IsInput(point) || *value == '\0') return 0;
    number = strtoll(value, &end, 0);
    if (*end != '\0') return 0;
    if (point->kind == kind_ao && (number < 0 || number > 0xFFFF)) return 0;
    if (point->kind == kind_do && (number < INT32_MIN || number > INT32_MAX)) return 0;
    point->value = (int32_t)number;
    return 1;
}

static int ParseOptions(int argc, char** argv, Options* o) {
    int i;
    memset(o, 0, sizeof *o);
    o->cycles = 1500;
    o->cycle_ms = 10;
    o->first_station = 1;
    o->last_station = 15;
    for (i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(arg, "--help") == 0) {
            Usage("an example host runtime for the ProfibusDrv driver");
            exit(0);
        } else if (strcmp(arg, "--simulate") == 0 && next != NULL) {
            o->plant_file = argv[++i];
        } else if (strcmp(arg, "--cycles") == 0 && next != NULL) {
            if (!ParseNumber(argv[++i], 1, 100000000ul, &o->cycles)) return Usage("--cycles: a number from 1");
        } else if (strcmp(arg, "--cycle-ms") == 0 && next != NULL) {
            if (!ParseNumber(argv[++i], 1, 60000, &o->cycle_ms)) return Usage("--cycle-ms: 1 to 60000");
        } else if (strcmp(arg, "--first") == 0 && next != NULL) {
            if (!ParseNumber(argv[++i], 0, 0xFFFF, &o->first_station)) return Usage("--first: 0 to 65535");
        } else if (strcmp(arg, "--last") == 0 && next != NULL) {
            if (!ParseNumber(argv[++i], 0, 0xFFFF, &o->last_station)) return Usage("--last: 0 to 65535");
        } else if (strcmp(arg, "--write") == 0 && next != NULL) {
            if (o->have_write) return Usage("--write: one output point only");
            if (!ParseWrite(argv[++i], &o->write)) return Usage("--write: an output POINT=VALUE, e.g. 1.3.ao0=2000");
            o->have_write = 1;
        } else if (arg[0] == '-') {
            return Usage("unknown option or missing value");
        } else {
            Point* point = &o->reads[o->read_count];
            if (o->read_count == max_points) return Usage("too many points");
            if (!ParsePoint(arg, point) || !IsInput(point)) return Usage("not an input point (station.plate.aiN or .diN)");
            ++o->read_count;
        }
    }
#ifndef PBHOST_SIMULATE
    if (o->plant_file != NULL) return Usage("--simulate: this pbhost was built without the simulated plant");
#endif
    return 0;
}

static uint32_t since_ms(uint32_t t0) { return PlatformTickCount() - t0; }

static void PrintTime(uint32_t ms) { printf("%6lu.%03lu s  ", (unsigned long)(ms / 1000), (unsigned long)(ms % 1000)); }

static const char* Result(uint16_t code) {
    switch (code) {
    case 0: return "done";
    case 1: return "nothing answers";
    case 4: return "point beyond the plate's count";
    case 0xFF: return "station not configured or plate faulted";
    default: return "unknown result";
    }
}

/* One read of an input point; prints it when its result or value changed. */
static void ReadPoint(Point* point, uint32_t t) {
    uint16_t result;
    int32_t value = point->value;
    if (point->kind == kind_ai) {
        uint16_t word = (uint16_t)point->value;
        result = GetAiAD(point->address, &word);
        value = word;
    } else {
        result = GetDiAD(point->address, &value);
    }
    if (!point->seen || result != point->result || (result == 0 && value != point->value)) {
        PrintTime(t);
        printf("%s %s -> %u (%s)", point->kind == kind_ai ? "GetAiAD" : "GetDiAD", point->text, (unsigned)result,
               Result(result));
        if (result == 0) printf(", value %ld", (long)value);
        printf("\n");
    }
    point->seen = 1;
    point->result = result;
    if (result == 0) point->value = value; /* the driver leaves it alone otherwise */
}

/* A scan host writes its outputs every cycle; an unchanged value sends nothing new. */
static void WritePoint(Point* point, uint32_t t) {
    uint16_t result;
    if (point->kind == kind_ao) {
        const uint16_t word = (uint16_t)point->value;
        result = SetAoAD(point->address, &word);
    } else {
        result = SetDoAD(point->address, &point->value);
    }
    if (!point->seen || result != point->result) {
        PrintTime(t);
        printf("%s %s = %ld -> %u (%s)\n", point->kind == kind_ao ? "SetAoAD" : "SetDoAD", point->text,
               (long)point->value, (unsigned)result, Result(result));
    }
    point->seen = 1;
    point->result = result;
}

static uint16_t Word(const uint8_t* bytes) { return (uint16_t)(bytes[0] | bytes[1] << 8); }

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

/* What the host looks at in its status record, taken field by field. */
typedef struct {
    uint16_t mask_a, mask_b, heartbeat;
    uint8_t io_flags, fault_flags, hold;
} SeenStatus;

static SeenStatus TakeStatus(HostStatusBlock* status) {
    SeenStatus now;
    now.mask_a = SHARED_LOAD(status->online_mask_a);
    now.mask_b = SHARED_LOAD(status->online_mask_b);
    now.heartbeat = SHARED_LOAD(status->heartbeat);
    now.io_flags = SHARED_LOAD(status->io_flags);
    now.fault_flags = SHARED_LOAD(status->fault_flags);
    now.hold = SHARED_LOAD(status->hold);
    return now;
}

static void PrintFlags(const SeenStatus* status) {
    printf("offset 19 0x%02X (%s, %s), offset 33 0x%02X (%s)", status->io_flags,
           status->io_flags & io_alive_bit ? "I/O alive" : "I/O not alive",
           status->io_flags & outputs_allowed_bit ? "outputs allowed" : "outputs not allowed", status->fault_flags,
           status->fault_flags & station_fault_bit ? "a station was lost or answered wrongly" : "fault flag clear");
}

static void WatchStatus(HostStatusBlock* status, SeenStatus* seen, int first, uint32_t t) {
    const SeenStatus now = TakeStatus(status);
    if (first || now.mask_a != seen->mask_a || now.mask_b != seen->mask_b) {
        PrintTime(t);
        printf("online masks A 0x%04X B 0x%04X\n", now.mask_a, now.mask_b);
    }
    if (first || now.io_flags != seen->io_flags || now.fault_flags != seen->fault_flags) {
        PrintTime(t);
        PrintFlags(&now);
        printf("\n");
    }
    *seen = now;
}

/* The station list of GetPlInfo, with each station's diagnostic header
 * (SinglePlateRequest of plate index 0 under its first station number). */
static void PrintStations(void) {
    static uint8_t list[plinfo_bytes];
    static uint8_t header[plate_record_bytes];
    const uint16_t length = GetPlInfo(list);
    unsigned at = 1, n;
    const unsigned count = length > 0 ? list[0] : 0;
    printf("stations (GetPlInfo, %u bytes): %u\n", (unsigned)length, count);
    for (n = 0; n < count && n < max_stations && at + 2 <= length; ++n) {
        const int online = list[at] != 0xFF;
        const unsigned start_port = list[at + 1];
        uint16_t header_length;
        if (!online) {
            printf("  station %u: not configured (offline)\n", start_port);
            at += 2;
        } else {
            unsigned plates, p;
            if (at + 5 > length) break;
            plates = list[at + 4];
            printf("  station %u: cc %u, identity 0x%04X, %u plates:", start_port, list[at], Word(&list[at + 2]), plates);
            at += 5;
            for (p = 0; p < plates && at + 2 <= length; ++p, at += 2) printf(" %u (type 0x%02X)", list[at], list[at + 1]);
            printf("\n");
        }
        header_length = SinglePlateRequest((uint16_t)start_port, 0, header);
        if (header_length == 20)
            printf("    diagnostics: identity 0x%04X, %u requests, cycle %u ms\n", Word(&header[8]), Word(&header[10]),
                   Word(&header[18]));
    }
}

int main(int argc, char** argv) {
    static HostStatusBlock status;
    static IodbDescriptor descriptor;
    SeenStatus seen;
    Options o;
    uint32_t t0;
    unsigned long cycle;
    int32_t init;
    int i;
#ifdef PBHOST_SIMULATE
    PbPlant* plant = NULL;
#endif
    const int refused = ParseOptions(argc, argv, &o);
    if (refused != 0) return refused;

#ifdef PBHOST_SIMULATE
    if (o.plant_file != NULL) {
        char error[512];
        plant = PbPlantOpen(o.plant_file, error, sizeof error);
        if (plant == NULL) {
            fprintf(stderr, "pbhost: %s\n", error);
            return 2;
        }
        /* Off the board: virtual time, the plant's hardware behind the
         * ports, and the plant's ProfibusDrv.ini; all before InitIODB. */
        PlatformUseVirtualTime(0);
        PlatformUsePortDevice(PbPlantPortDevice(plant));
        PlatformSetConfigDirectory(PbPlantIniDirectory(plant));
        o.first_station = PbPlantFirstStation(plant);
        o.last_station = PbPlantLastStation(plant);
        printf("pbhost: simulated plant %s, virtual time, ProfibusDrv.ini from %s\n", o.plant_file,
               PbPlantIniDirectory(plant));
    }
#endif
    if (o.plant_file == NULL)
        printf("pbhost: the board's ports, real time, ProfibusDrv.ini from the executable's directory\n");

    descriptor.first_station = (uint16_t)o.first_station;
    descriptor.last_station = (uint16_t)o.last_station;
    descriptor.host_status = &status;
    status.io_flags = outputs_allowed_bit;
    t0 = PlatformTickCount();
    init = InitIODB(&descriptor);
    printf("pbhost: stations %lu to %lu, InitIODB -> %ld (%s)\n", o.first_station, o.last_station, (long)init,
           init == 0 ? "loaded, workers started" : "configuration refused");
    if (init != 0) return 1;

    for (cycle = 0; cycle < o.cycles; ++cycle) {
        const uint32_t t = since_ms(t0);
        SHARED_STORE(status.heartbeat, (uint16_t)(SHARED_LOAD(status.heartbeat) + 1));
        if (o.have_write) WritePoint(&o.write, t);
        for (i = 0; i < o.read_count; ++i) ReadPoint(&o.reads[i], t);
        WatchStatus(&status, &seen, cycle == 0, t);
        PlatformAdvance((uint32_t)o.cycle_ms);
    }

    {
        const uint32_t t = since_ms(t0);
        printf("\nafter %lu cycles, %lu.%03lu s\n", o.cycles, (unsigned long)(t / 1000), (unsigned long)(t % 1000));
    }
    printf("points\n");
    for (i = 0; i < o.read_count; ++i) {
        const Point* p = &o.reads[i];
        if (p->result == 0)
            printf("  %-10s %8ld  result 0\n", p->text, (long)p->value);
        else
            printf("  %-10s %8s  result %u (%s)\n", p->text, "-", (unsigned)p->result, Result(p->result));
    }
    if (o.have_write) {
        printf("  %-10s %8ld  written, result %u (%s)", o.write.text, (long)o.write.value, (unsigned)o.write.result,
               Result(o.write.result));
#ifdef PBHOST_SIMULATE
        if (plant != NULL) {
            int32_t received = 0;
            if (PbPlantOutput(plant, o.write.text, &received))
                printf("; the simulated plate has %ld", (long)received);
            else
                printf("; no simulated plate has this output");
        }
#endif
        printf("\n");
    }
    {
        const SeenStatus last = TakeStatus(&status);
        printf("host status\n  online masks A 0x%04X B 0x%04X\n  ", last.mask_a, last.mask_b);
        PrintFlags(&last);
        printf("\n  hold %u, heartbeat %u\n", last.hold, last.heartbeat);
    }
    PrintStations();
    fflush(stdout);
    /* The driver's threads run until the process ends; nothing is torn down. */
    _Exit(0);
}
