#include "tests/station/support/fake_link.h"

#include <algorithm>

#include "platform/platform.h"
#include "station/crc16.h"

namespace pb::test {

namespace {

void PutWord(std::vector<uint8_t>& bytes, uint16_t word) {
  bytes.push_back(static_cast<uint8_t>(word >> 8));
  bytes.push_back(static_cast<uint8_t>(word & 0xFF));
}

}  // namespace

void FixCrc(std::vector<uint8_t>& frame) {
  uint16_t crc = Crc16(frame.data(), static_cast<int32_t>(frame.size() - 2));
  frame[frame.size() - 2] = static_cast<uint8_t>(crc & 0xFF);
  frame[frame.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

FakeStation::FakeStation(uint8_t cc) : cc_no(cc), registers(65536, 0) {}

std::vector<const Frame*> FakeStation::Writes() const {
  std::vector<const Frame*> writes;
  for (const Frame& f : requests)
    if (f.function() == 16) writes.push_back(&f);
  return writes;
}

std::vector<const Frame*> FakeStation::Reads() const {
  std::vector<const Frame*> reads;
  for (const Frame& f : requests)
    if (f.function() == 3) reads.push_back(&f);
  return reads;
}

void FakeStation::Receive(const uint8_t* bytes, int length, uint32_t tick) {
  std::vector<uint8_t> request(bytes, bytes + length);
  bool is_new = request != last_request_;
  // A request left unanswered is answered once the station speaks again.
  if ((!is_new && answered_) || length < 3) return;
  if (is_new) {
    last_request_ = request;
    requests.push_back(Frame{request, tick});
  }
  Frame frame{request, tick};

  std::vector<uint8_t> reply{request[0], cc_no, frame.function()};
  switch (frame.function()) {
    case 3: {
      uint16_t n = frame.count();
      PutWord(reply, static_cast<uint16_t>(2 * n));
      for (uint16_t k = 0; k < n; ++k) PutWord(reply, registers[static_cast<uint16_t>(frame.first() + k)]);
      break;
    }
    case 16: {
      uint16_t n = frame.count();
      for (uint16_t k = 0; k < n && 10 + 2 * k < length; ++k) {
        registers[static_cast<uint16_t>(frame.first() + k)] =
            static_cast<uint16_t>(request[9 + 2 * k] << 8 | request[10 + 2 * k]);
      }
      PutWord(reply, frame.first());
      PutWord(reply, n);
      break;
    }
    case 6:
      if (is_new) commands.push_back(Command{request[9], request[8]});
      reply.insert(reply.end(), {0x7E, 0x00, request[8], request[9]});
      break;
    default:
      return;
  }
  reply.resize(reply.size() + 2);
  FixCrc(reply);
  answered_ = !silent && (!on_request || on_request(frame, reply));
  if (!answered_) return;
  std::copy(reply.begin(), reply.begin() + std::min<size_t>(reply.size(), sizeof window), window);
}

namespace {
// Bytes of a window that lie inside the image half.
int WindowBytes(int length, int offset) {
  return std::max(0, std::min({length, station_window_bytes, image_half_bytes - offset}));
}
}  // namespace

void FakeCard::Start() { platform::StartThread(&FakeCard::Run, this, "fake card"); }

void FakeCard::Run(void* self) {
  auto& card = *static_cast<FakeCard*>(self);
  CcStation& station = card.station_;
  for (;;) {
    // A pass carries the windows whole, as the card's handshakes keep them:
    // no preemption point of interleaving inside it (it runs alone meanwhile).
    const bool interleaving = platform::interleaving::on.exchange(false);
    if (!card.honour_gate || OutputGateOpen()) {
      uint8_t request[station_window_bytes];
      int length = WindowBytes(station.RequestLength.get(), station.OutputOffset);
      for (int i = 0; i < length; ++i) request[i] = LoadRelaxed(OutputImage()[station.OutputOffset + i]);
      if (length > 0) card.peer_.Receive(request, length, platform::TickCount());
    }
    int length = WindowBytes(station.ResponseLength.get(), station.InputOffset);
    for (int i = 0; i < length; ++i) StoreRelaxed(InputImage()[station.InputOffset + i], card.peer_.window[i]);
    bool match = station.InputOffset < image_half_bytes &&
                 LoadRelaxed(InputImage()[station.InputOffset]) == station.Sequence.get();
    if (card.signal_always || match) {
      platform::SignalEvent(station.ResponseEvent);
    }
    platform::interleaving::on.store(interleaving);
    platform::Sleep(10);
  }
}

void SetUpStation(CcStation& station, uint8_t cc_no, uint16_t input_offset, uint16_t output_offset) {
  station.CcNo = cc_no;
  station.StartPort = 1;
  station.InputBase = input_base_register;
  station.OutputBase = output_base_register;
  station.InputOffset = input_offset;
  station.OutputOffset = output_offset;
  station.Offline.set(1);
  station.ResponseEvent = platform::CreateEvent();
}

void LoadOneStation(CcStation& station, HostStatusBlock* host) {
  SetUpStation(station, 5, 100, 200);
  Db().CcStationCount.set(1);
  Db().FirstStation.set(1);
  Db().LastStation.set(2);
  host->io_flags = outputs_allowed_bit;
  Db().HostStatus.set(host);
  Db().CardStarted.set(1);
}

namespace {
// One library thread serves every job of a test: the scheduler has room for
// a fixed number of threads only.
struct Worker {
  platform::Event* go = nullptr;
  std::function<uint16_t()> work;
  std::optional<JobResult> outcome;
};
Worker* worker = nullptr;  // never freed: its thread lives to the end of the process

void RunWorker(void* self) {
  auto& w = *static_cast<Worker*>(self);
  for (;;) {
    if (platform::WaitEvent(w.go, 0xFFFFFFFF) != platform::WaitResult::signalled || !w.work) continue;
    uint16_t result = w.work();
    w.work = nullptr;
    w.outcome = JobResult{result, platform::TickCount()};
  }
}
}  // namespace

JobResult RunOnLibraryThread(std::function<uint16_t()> work, uint32_t limit_ms) {
  if (worker == nullptr) {
    worker = new Worker;
    worker->go = platform::CreateEvent();
    platform::StartThread(&RunWorker, worker, "test worker");
    PlatformAdvance(0);
  }
  worker->work = std::move(work);
  worker->outcome.reset();
  platform::SignalEvent(worker->go);
  PlatformAdvance(0);
  for (uint32_t waited = 0; !worker->outcome && waited < limit_ms; waited += 10) PlatformAdvance(10);
  return worker->outcome.value_or(JobResult{0xDEAD, 0});
}

std::vector<PlateDescriptor> PackedPlates(std::vector<PlateDescriptor> plates) {
  uint16_t ai = 0, di = 0, ao = 0, dout = 0;
  for (PlateDescriptor& p : plates) {
    p.ai_offset = ai;
    p.di_offset = di;
    p.ao_offset = ao;
    p.do_offset = dout;
    ai = static_cast<uint16_t>(ai + p.ai_count);
    di = static_cast<uint16_t>(di + p.di_words);
    ao = static_cast<uint16_t>(ao + p.ao_count);
    dout = static_cast<uint16_t>(dout + p.do_words);
  }
  return plates;
}

std::vector<uint16_t> ConfigBlock(uint16_t identity, const std::vector<PlateDescriptor>& plates) {
  std::vector<uint16_t> block{identity, static_cast<uint16_t>(plates.size())};
  for (const PlateDescriptor& p : plates) {
    block.push_back(static_cast<uint16_t>(p.plate_no << 8 | p.type));
    block.push_back(p.status);
    block.push_back(static_cast<uint16_t>(p.di_words << 8 | p.ai_count));
    block.push_back(static_cast<uint16_t>(p.do_words << 8 | p.ao_count));
    block.push_back(p.ai_offset);
    block.push_back(p.di_offset);
    block.push_back(p.ao_offset);
    block.push_back(p.do_offset);
  }
  block.push_back(identity);
  return block;
}

void LoadReceiveBuffer(CcStation& station, const std::vector<uint16_t>& registers) {
  for (size_t k = 0; k < registers.size(); ++k) {
    station.ReceiveBuffer[3 + 2 * k] = static_cast<uint8_t>(registers[k] >> 8);
    station.ReceiveBuffer[4 + 2 * k] = static_cast<uint8_t>(registers[k] & 0xFF);
  }
  station.ReceivedCount.set(static_cast<uint16_t>(3 + 2 * registers.size()));
}

void StoreRegisters(FakeStation& peer, uint16_t first, const std::vector<uint16_t>& values) {
  for (size_t k = 0; k < values.size(); ++k) peer.registers[static_cast<uint16_t>(first + k)] = values[k];
}

}  // namespace pb::test
