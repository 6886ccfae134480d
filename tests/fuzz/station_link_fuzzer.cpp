// The station link over arbitrary replies: reads, writes and commands, and
// the three register blocks on top of them, against a scripted card and
// station that answer each request from the fuzzer's input, well formed,
// with one byte changed, as raw bytes, or not at all.
//
// Checked on every request: the frame is one the protocol allows and fits
// the station's windows. Checked for every reply the link went on from: it
// carried the request's sequence number, link address, function code and a
// good CRC; and the registers a successful read returns are those replies'
// data, in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iodb/iodb.h"
#include "station/crc16.h"
#include "station/link.h"
#include "station/register_map.h"
#include "tests/fuzz/support/check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/scripted_platform.h"

namespace {

using pb::fuzz::FuzzInput;

// The CRC of the first covered bytes, low byte first at position at.
bool CrcGood(const uint8_t* bytes, int covered, int at) {
  uint16_t crc = pb::Crc16(bytes, covered);
  return bytes[at] == (crc & 0xFF) && bytes[at + 1] == (crc >> 8);
}
bool CrcGood(const uint8_t* bytes, int covered) { return CrcGood(bytes, covered, covered); }

struct Fetch {
  std::vector<uint8_t> request;
  uint8_t reply[pb::station_window_bytes];
};

struct Run {
  FuzzInput* in = nullptr;
  pb::CcStation* station = nullptr;
  std::vector<Fetch> fetches;  // of the operation under way
};
Run run;

std::vector<uint8_t> CurrentRequest() {
  const pb::CcStation& s = *run.station;
  int length = s.RequestLength.get();
  PB_FUZZ_CHECK(length >= 9 && length <= pb::station_window_bytes);
  PB_FUZZ_CHECK(s.ResponseLength.get() <= pb::station_window_bytes);
  PB_FUZZ_CHECK(s.OutputOffset + length <= pb::image_half_bytes);
  std::vector<uint8_t> request(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) request[static_cast<size_t>(i)] = pb::LoadRelaxed(pb::OutputImage()[s.OutputOffset + i]);
  PB_FUZZ_CHECK(request[0] == s.Sequence.get() && request[1] == s.CcNo);
  switch (request[2]) {
    case pb::function_read_block:
      PB_FUZZ_CHECK(length == 9 && request[5] == 0 && request[6] <= pb::registers_per_request_max && CrcGood(request.data(), 7));
      break;
    case pb::function_write_block: {
      int n = request[5] << 8 | request[6];
      PB_FUZZ_CHECK(n <= pb::registers_per_request_max && length == 2 * n + 11);
      PB_FUZZ_CHECK((request[7] << 8 | request[8]) == 2 * n && CrcGood(request.data(), length - 2));
      break;
    }
    case pb::function_station_command:
      PB_FUZZ_CHECK(length == 12 && request[9] >= 1 && request[9] <= 32 && request[8] <= 32 &&
                    CrcGood(request.data(), 9, 10));
      break;
    default: PB_FUZZ_CHECK(false);
  }
  return request;
}

void PutCrc(std::vector<uint8_t>& reply) {
  uint16_t crc = pb::Crc16(reply.data(), static_cast<int32_t>(reply.size()));
  reply.push_back(static_cast<uint8_t>(crc & 0xFF));
  reply.push_back(static_cast<uint8_t>(crc >> 8));
}

// The scripted card and station. Control byte: bit 7 lets the wait run
// out; else bit 0 answers well formed (bit 1: then one byte changed), or
// raw bytes (bit 2: with the current sequence number first).
bool Answer(uint32_t) {
  FuzzInput& in = *run.in;
  if (in.Empty()) return false;
  const uint8_t control = in.Byte();
  if ((control & 0x80) != 0) return false;
  pb::CcStation& s = *run.station;
  const std::vector<uint8_t> request = CurrentRequest();

  std::vector<uint8_t> reply;
  if ((control & 1) != 0) {
    reply = {request[0], s.CcNo, request[2]};
    if (request[2] == pb::function_read_block) {
      int n = request[6];
      reply.push_back(in.Byte());
      reply.push_back(in.Byte());
      for (int k = 0; k < 2 * n; ++k) reply.push_back(in.Byte());
    } else {
      for (int k = 3; k < 7; ++k) reply.push_back(request[static_cast<size_t>(k)]);
    }
    PutCrc(reply);
    if ((control & 2) != 0) reply[in.Byte() % reply.size()] ^= static_cast<uint8_t>(in.Byte() | 1);
  } else {
    reply.resize(in.Byte() % (pb::station_window_bytes + 1));
    for (uint8_t& byte : reply) byte = in.Byte();
    if ((control & 4) != 0 && !reply.empty()) reply[0] = s.Sequence.get();
  }
  for (size_t i = 0; i < reply.size(); ++i) pb::StoreRelaxed(pb::InputImage()[s.InputOffset + i], reply[i]);

  if (pb::LoadRelaxed(pb::InputImage()[s.InputOffset]) == s.Sequence.get()) {
    // The link takes this one: record it as the window holds it.
    if (!run.fetches.empty() && run.fetches.back().request == request) run.fetches.pop_back();
    Fetch fetch{request, {}};
    for (int i = 0; i < pb::station_window_bytes; ++i) fetch.reply[i] = pb::LoadRelaxed(pb::InputImage()[s.InputOffset + i]);
    run.fetches.push_back(fetch);
  }
  return true;
}

// The reply the link went on from passes every check of its kind.
void CheckAccepted(const Fetch& fetch, std::vector<uint8_t>& data) {
  const uint8_t* r = fetch.reply;
  PB_FUZZ_CHECK(r[1] == run.station->CcNo && r[2] == fetch.request[2]);
  if (fetch.request[2] != pb::function_station_command) PB_FUZZ_CHECK(r[0] == fetch.request[0]);
  if (fetch.request[2] == pb::function_read_block) {
    int n = fetch.request[6];
    PB_FUZZ_CHECK(CrcGood(r, 2 * n + 5));
    data.insert(data.end(), r + 5, r + 5 + 2 * n);
  } else {
    PB_FUZZ_CHECK(CrcGood(r, 7));
  }
}

// Replies followed by another request were accepted, and so is the last one
// when the operation succeeded.
std::vector<uint8_t> CheckFetches(bool succeeded) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < run.fetches.size(); ++i) {
    bool followed = i + 1 < run.fetches.size();
    if (followed || succeeded) CheckAccepted(run.fetches[i], data);
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  pb::ResetIodbForTest();
  pb::CcStation& s = pb::Db().CcStations[0];
  s.CcNo = in.Byte();
  s.InputBase = pb::input_base_register;
  s.OutputBase = pb::output_base_register;
  // Where the load may place a station: inside the card's areas.
  s.InputOffset = in.Word() % (pb::card_area_bytes - pb::station_window_bytes + 1);
  s.OutputOffset = in.Word() % (pb::card_area_bytes - pb::station_window_bytes + 1);
  s.Sequence.set(in.Byte());
  s.ResponseLength.set(pb::short_reply_bytes);
  static pb::platform::Event* event = pb::platform::CreateEvent();
  s.ResponseEvent = event;
  run = Run{&in, &s, {}};
  pb::fuzz::SetWaitHook(&Answer);

  std::vector<uint16_t> values;
  for (int op = 0; op < 32 && !in.Empty(); ++op) {
    run.fetches.clear();
    switch (in.Byte() % 6) {
      case 0: {
        uint16_t count = in.Word() % 600, first = in.Word();
        bool ok = pb::ReadRegisters(s, count, first) == 0;
        std::vector<uint8_t> read = CheckFetches(ok);
        if (ok) {
          PB_FUZZ_CHECK(s.ReceivedCount.get() == pb::receive_data_position + 2 * count);
          PB_FUZZ_CHECK(read.size() == 2u * count);
          PB_FUZZ_CHECK(read.empty() || std::memcmp(read.data(), s.ReceiveBuffer + 3, read.size()) == 0);
        }
        break;
      }
      case 1: {
        values.resize(in.Word() % 1000);
        for (uint16_t& v : values) v = in.Word();
        uint16_t first = in.Word();
        CheckFetches(pb::WriteRegisters(s, values.data(), static_cast<uint16_t>(values.size()), first) == 0);
        break;
      }
      case 2: {
        s.CommandParamA.set(in.Byte() % 40);
        s.CommandParamB.set(in.Byte() % 40);
        CheckFetches(pb::SendStationCommand(s, in.Byte() % 3) == 0);
        break;
      }
      case 3: CheckFetches(pb::ReadStationConfig(s) == 0); break;
      case 4: {
        uint16_t result = pb::ReadStationInputs(s);
        CheckFetches(result == 0 || (result == 1 && !run.fetches.empty()));
        break;
      }
      case 5: {
        for (int j = 0; j < s.PlateCount.get() && j < pb::station_plates_max; ++j) {
          pb::StationPlate& plate = s.Plates[j];
          uint16_t ao = in.Word();
          for (int k = 0; k < pb::points_per_kind_max; ++k) {
            plate.Ao[k].set(static_cast<uint16_t>(ao + k));
            plate.Do[k].set((ao >> (k % 16)) & 1);
          }
        }
        CheckFetches(pb::WriteStationOutputs(s) == 0 && s.StationId.get() != 0);
        break;
      }
    }
  }
  pb::fuzz::SetWaitHook(nullptr);
  return 0;
}
