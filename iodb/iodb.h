// The I/O database: all state of the driver, one instance per process.
//
// Filled once by InitIODB, then shared without locks by the host's calls and
// the worker threads. Fields written only by the configuration load are plain:
// the load finishes before the first worker is created, and each entry is
// complete before its count is published (release) to host calls that may run
// on other threads meanwhile (acquire). Fields that change at run time are
// Relaxed<>, and each names its one writer.
#pragma once

#include <cstdint>

#include "api/ProfibusDrv.h"
#include "iodb/limits.h"
#include "iodb/relaxed.h"

namespace pb {

namespace platform {
struct Event;
}

// A plate that is a bus slave of its own ("Slave_Type" nonzero).
struct PlateSlave {
  uint16_t Type;          // plate type code, always 137 (0x89)
  uint16_t StartPort;     // station number ("StartPort_No", 255 when absent)
  Relaxed<uint16_t> Status;  // 0 = good; writer: plate thread
  uint16_t PlateNo;       // plate number within the station ("Plate_No", 255 when absent)
  uint8_t AiNum, DiNum, AoNum, DoNum;  // point counts, each at most 128
  uint16_t ReadArea;      // input bytes of the slave, at most 255
  uint16_t WriteArea;     // output bytes of the slave, at most 255
  uint16_t InputOffset;   // of the slave's input bytes in the InputImage
  uint16_t OutputOffset;  // of the slave's output bytes in the OutputImage
  Relaxed<uint16_t> Ai[points_per_kind_max];  // writer: plate thread
  Relaxed<uint16_t> Ao[points_per_kind_max];  // writer: host calls
  Relaxed<int32_t> Di[points_per_kind_max];   // 0 or 1; writer: plate thread
  Relaxed<int32_t> Do[points_per_kind_max];   // 0 = off, else on; writer: host calls

  // The slave's bytes in each image half have one writer, whose count is odd
  // while it writes them: the other side takes them only as they were left
  // whole (iodb/process_image.cpp), so that no word is half of one pass and
  // half of the next.
  Relaxed<uint32_t> InputWrites;   // writer: card thread
  Relaxed<uint32_t> OutputWrites;  // writer: plate thread
  uint8_t SentOutputs[plate_slave_area_bytes_max];  // the card thread's last whole copy of the output bytes
};

// A plate inside a CcStation, filled from the station's configuration block.
// Writer of every field but Ao and Do: the station's thread.
struct StationPlate {
  Relaxed<uint8_t> Type;  // plate type from the descriptor with bit 7 set
  Relaxed<uint16_t> Ai[points_per_kind_max];
  Relaxed<int32_t> Di[points_per_kind_max];  // 0 or 1
  Relaxed<int32_t> Do[points_per_kind_max];  // writer: host calls; 0 = off, else on
  Relaxed<uint16_t> Ao[points_per_kind_max];  // writer: host calls
  Relaxed<uint8_t> AiCount;
  Relaxed<uint8_t> DiCount;  // 16 times the descriptor's word count
  Relaxed<uint8_t> AoCount;
  Relaxed<uint8_t> DoCount;  // 16 times the descriptor's word count
  Relaxed<uint16_t> AiRegister, DiRegister, AoRegister, DoRegister;  // first registers
  Relaxed<uint16_t> PlateNo;
  Relaxed<uint8_t> Status;  // 0 good; 0xE0 faulted; other values: points not readable
};

inline constexpr uint8_t plate_status_faulted = 0xE0;

// The point values of one plate, as the station thread keeps them while the
// plates of a new configuration take their places.
struct PlateValues {
  uint16_t Ai[points_per_kind_max];
  int32_t Di[points_per_kind_max];
  uint16_t Ao[points_per_kind_max];
  int32_t Do[points_per_kind_max];
};

// Plate numbers a descriptor can give (one byte); the index of a station's
// plates holds one entry for each.
inline constexpr int plate_numbers = 256;

// An I/O station with a communication controller ("Slave_Type" 0).
// Writer of every field not marked otherwise: the station's own thread.
struct CcStation {
  Relaxed<uint16_t> StationId;   // identity word reported by the station; 0 = not configured
  // An input block was unpacked since the configuration was taken: until then
  // the plates' inputs are not the station's.
  Relaxed<uint8_t> InputsRead;
  Relaxed<uint16_t> PlateCount;  // plates in the configuration block, at most 32
  uint8_t StartPort;             // first of the two station numbers
  uint8_t CcNo;                  // link address of the communication controller
  uint16_t InputBase;            // register base of the input block, 0
  uint16_t OutputBase;           // register base of the output block, 640
  uint16_t InputOffset;          // of the station's 112 reply bytes in the InputImage
  uint16_t OutputOffset;         // of the station's 112 request bytes in the OutputImage
  uint16_t InputRegisterCount;   // registers in the input block; station thread only
  uint16_t OutputRegisterCount;  // registers in the output block; station thread only
  StationPlate Plates[station_plates_max];
  Relaxed<uint16_t> Offline;     // 1 = not yet reached or lost; 0 = configuration read
  Relaxed<uint16_t> Diagnostic;  // reserved diagnostic word, always 0
  Relaxed<uint16_t> FailCount;   // consecutive failed exchanges
  Relaxed<uint16_t> RequestCount;  // read- and write-block requests sent, wrapping
  Relaxed<uint16_t> OfflinePassCount;
  Relaxed<int32_t> OutputsDirty;  // writers: host calls (set), station thread (set, clear)
  Relaxed<uint16_t> WriteCount;   // acknowledged writes since the block became dirty
  platform::Event* ResponseEvent;  // auto-reset; signalled by the card thread
  Relaxed<uint8_t> Sequence;       // of the current request; read by the card thread
  Relaxed<uint16_t> ResponseLength;  // bytes of the awaited reply; read by the card thread
  Relaxed<uint16_t> RequestLength;   // bytes of the request in the image; read by the card thread
  // The request's bytes and RequestLength have one writer, whose count is
  // odd while it writes them: the card thread sends them only as they were
  // left whole, else its last whole copy (iodb/process_image.cpp).
  Relaxed<uint32_t> RequestWrites;
  uint16_t SentRequestLength;                 // card thread only
  uint8_t SentRequest[station_window_bytes];  // card thread only: the last whole copy
  Relaxed<uint32_t> LastCycleTick;   // ms, taken in the last cyclic pass
  Relaxed<uint16_t> CycleTime;       // ms between the last two cyclic passes
  int32_t ReceivePosition;           // next free position in ReceiveBuffer
  uint8_t ReceiveBuffer[receive_buffer_bytes];  // register data from position 3
  Relaxed<uint16_t> ReceivedCount;   // bytes in ReceiveBuffer including its first three
  Relaxed<uint8_t> CommandTrigger;   // writer: host calls; last value of DO 0 of plate 0
  Relaxed<int32_t> CommandPending;   // writers: host calls (set), station thread (clear)
  Relaxed<uint8_t> CommandParamA;    // writer: host calls; AO 0 of plate 0
  Relaxed<uint8_t> CommandParamB;    // writer: host calls; AO 1 of plate 0

  // Every change of the station's state or plates is made by its thread
  // with the plates closed to host stores (bit 0 of PlateGate), once those
  // under way (2 per store, bits 1 up) have ended, and with an odd
  // PlateListVersion (station/configuration_change.h). Point values belong
  // to the plate number, not to the position in Plates[]: when a
  // configuration moves plates, their values move with them.
  Relaxed<uint32_t, SharedAccess::plate_gate> PlateGate;  // writers: host stores (count), station thread (bit 0)
  uint16_t ValuePlateCount;      // plates whose values Plates[] holds; station thread only
  PlateValues MovedValues[station_plates_max];  // station thread only

  // The index of the plates by number, kept by the station thread for the
  // plate list it took. Host calls read the station's state, the index and
  // the plates between two reads of PlateListVersion, which is odd while the
  // thread changes any of them.
  Relaxed<uint32_t> PlateListVersion;
  Relaxed<uint32_t> PlateIndexKey;  // built flag and the PlateCount it was built for; 0 = none
  Relaxed<uint32_t> PlatesNumbered[plate_numbers];  // bit j: Plates[j] has that PlateNo

  // What the last unpacked input block was unpacked from: the plate list (its
  // version and count) and the registers as received. Station thread only.
  bool InputsUnpacked;
  uint32_t UnpackedVersion;
  uint16_t UnpackedPlateCount;
  uint16_t UnpackedBytes;  // of register data
  uint8_t UnpackedBlock[2 * input_block_registers_max];

  // Changes of what decides the station's points (Offline, StationId,
  // InputsRead, PlateCount, plates); the point answers its thread keeps
  // carry the count (iodb/point_answers.h). Station thread only.
  uint64_t AnswerChanges;
};

// Station numbers a CcStation can serve: StartPort is one byte.
inline constexpr int indexed_station_numbers = 256 + 1;

// Which entries answer to a station number and plate index, fixed by the
// configuration load and built once it has filled the tables. Bit i of a
// mask stands for entry i of the table, so a walk of the set bits from the
// lowest visits the entries in table order.
struct StationIndex {
  Relaxed<uint64_t> Key;  // the two table counts it was built for (StationIndexKey); 0 = none
  Relaxed<uint16_t> SlavesAt[address_station_numbers][plates_per_station_number];  // by StartPort, PlateNo
  Relaxed<uint16_t> SlavesOnPort[indexed_station_numbers];  // plate slaves by StartPort
  Relaxed<uint16_t> Covering[indexed_station_numbers];      // CcStations serving the number
};

// The answer of each kind of point under each station number and plate
// index (iodb/point_answers.h): by the high byte of a PointAddress.
using AnswerWord = Relaxed<uint64_t, SharedAccess::answer_word>;
inline constexpr int point_answer_kinds = 4;
inline constexpr int point_answer_places = address_station_numbers * plates_per_station_number;
struct PointAnswers {
  // Writers: the configuration load, then the thread of the station that decides the word.
  AnswerWord Word[point_answer_kinds][point_answer_places];
  Relaxed<uint8_t> Published;  // writer: the configuration load; the station threads keep them from then on
};

// The whole database. One static instance, zero at load.
struct Iodb {
  Relaxed<uint16_t> FirstStation;   // writer: InitIODB
  Relaxed<uint16_t> LastStation;    // writer: InitIODB
  Relaxed<HostStatusBlock*> HostStatus;  // writer: InitIODB
  Relaxed<int32_t> PlateSlaveCount;  // writer: InitIODB
  Relaxed<int32_t> CcStationCount;   // writer: InitIODB
  uint16_t CheckOffLine;             // "CheckOffLine", low 16 bits
  uint32_t OffLineDelay;             // "OffLineDelay", ms
  Relaxed<int32_t> DebugWord;        // "debug", then the outcome of opening the debug port
  Relaxed<uint8_t> CardStarted;      // writer: card thread; set once, never cleared
  Relaxed<int32_t> ExchangeRequested;  // writers: image accessors; never cleared
  Relaxed<int32_t> BusOffline;       // writer: card thread
  Relaxed<int32_t> InitCalled;       // writer: InitIODB; a second call is refused

  // InputImage (first half) and OutputImage (second half), reached byte by
  // byte through LoadRelaxed/StoreRelaxed. Bytes of one slave have one writer.
  alignas(64) uint8_t ProcessImage[2 * image_half_bytes];

  PlateSlave PlateSlaves[plate_slaves_max];
  CcStation CcStations[cc_stations_max];
  StationIndex Index;  // writer: the configuration load
  alignas(64) PointAnswers Answers;
};

// The one instance; static storage, zero at load. Reached through Db().
extern Iodb iodb_instance;
inline Iodb& Db() { return iodb_instance; }

inline uint8_t* InputImage() { return Db().ProcessImage; }
inline uint8_t* OutputImage() { return Db().ProcessImage + image_half_bytes; }

// The host's status record; null before InitIODB.
inline HostStatusBlock* HostStatus() { return Db().HostStatus.get(); }

// The only way in which the plate thread and the station links touch the image.
// WriteOutputImage: copies n bytes to the OutputImage at offset, then sets
// ExchangeRequested; n == 0 does nothing. ReadInputImage: sets
// ExchangeRequested, then copies n bytes from the InputImage; returns n.
// Both refuse (and copy nothing of) a range that passes the end of the half.
void WriteOutputImage(const uint8_t* source, uint16_t count, uint16_t offset);
uint16_t ReadInputImage(uint8_t* destination, uint16_t count, uint16_t offset);

// A plate slave's bytes, whole. The plate thread writes the output bytes
// (as WriteOutputImage does) and reads the input bytes (as ReadInputImage
// does, false when the card thread was writing them meanwhile: the buffer
// then holds no whole copy). The card thread puts the input bytes it read
// from the card, and takes the output bytes to send: the slave's
// SentOutputs, copied afresh when the plate thread left them whole, else
// the last whole copy. Counts are held to plate_slave_area_bytes_max.
void WritePlateSlaveOutputs(PlateSlave& slave, const uint8_t* source, uint16_t count);
bool ReadPlateSlaveInputs(const PlateSlave& slave, uint8_t* destination, uint16_t count);
void PutPlateSlaveInputs(PlateSlave& slave, const uint8_t* source, uint16_t count);
const uint8_t* TakePlateSlaveOutputs(PlateSlave& slave, uint16_t count);

// A station's request, whole. The station thread writes the frame into the
// station's bytes of the OutputImage and sets RequestLength to count (as
// WriteOutputImage does, the count held to the window); the card thread
// takes the bytes to send and sets count to theirs: the request as the
// station thread left it whole, else the last whole copy.
void WriteStationRequest(CcStation& station, const uint8_t* frame, uint16_t count);
const uint8_t* TakeStationRequest(CcStation& station, uint16_t& count);

// PointAddress: station number in bits 15..12, plate index 11..8, point 7..0.
struct PointAddress {
  uint8_t station;
  uint8_t plate;
  uint8_t point;
};
inline constexpr PointAddress DecodePointAddress(uint16_t address) {
  return PointAddress{static_cast<uint8_t>(address >> 12), static_cast<uint8_t>((address >> 8) & 0x0F),
                      static_cast<uint8_t>(address & 0xFF)};
}

// Recomputes the online bit of every station number of the host's range.
void UpdateStationMasks();

// Host status bits the library sets (and never clears).
inline constexpr uint8_t io_alive_bit = 0x08;         // offset 19
inline constexpr uint8_t outputs_allowed_bit = 0x10;  // offset 19, set by the host
inline constexpr uint8_t station_fault_bit = 0x80;    // offset 33
inline constexpr uint8_t output_block_mask = 0xA0;    // offset 33: outputs only while clear

// True when the host's status record lets outputs be written.
bool OutputGateOpen();
void SetHostIoAlive();
void SetHostStationFault();

// Tests only: back to the state at load.
void ResetIodbForTest();

}  // namespace pb
