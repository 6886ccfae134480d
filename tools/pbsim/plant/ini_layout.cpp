#include "tools/pbsim/plant/ini_layout.h"

#include <memory>

#include "config/load_observer.h"

namespace pbsim {

std::string IniSlave::Name() const {
  std::string name = "SLAVE" + std::to_string(section);
  if (station) return name + " (CC station " + std::to_string(start_port) + ")";
  return name + " (plate slave, station " + std::to_string(station_no) + " plate " + std::to_string(plate_no) + ")";
}

const IniKey* IniSlave::Key(const std::string& key) const {
  for (const IniKey& k : keys)
    if (k.key == key) return &k;
  return nullptr;
}

int IniSlave::KeyLine(const std::string& key) const {
  const IniKey* k = Key(key);
  return k != nullptr ? k->line : 0;
}

namespace {

// Collects what the load reads, section by section.
class Recorder final : public pb::LoadObserver {
 public:
  explicit Recorder(IniLayout& layout) : layout_(layout) {}

  void KeyRead(const char* section, const char* key, int32_t default_value, int32_t value,
               const pb::IniLookup& where) override {
    IniKey k{section, key, default_value, value, where.key_line, where.header_line, where.converted};
    if (k.section == "CONFIG") {
      layout_.config_keys.push_back(k);
      return;
    }
    if (k.key == "Slave_Type") {
      pending_.clear();
      ++layout_.sections_read;
    }
    pending_.push_back(k);
  }

  void ConfigLoaded(const pb::LoadedConfig& config) override {
    layout_.debug = config.debug;
    layout_.check_offline = config.check_offline;
    layout_.offline_delay_ms = config.offline_delay_ms;
  }

  void SlaveLoaded(int32_t n, const pb::LoadedSlave& slave) override {
    loaded_.push_back({static_cast<int>(n), slave, std::move(pending_)});
    pending_.clear();
  }

  void Refused(int32_t n, const char* key, pb::LoadRefusal why) override {
    refused_n_ = static_cast<int>(n);
    refused_key_ = key != nullptr ? key : "";
    why_ = why;
    refused_ = true;
  }

  struct Loaded {
    int n;
    pb::LoadedSlave slave;
    std::vector<IniKey> keys;
  };
  std::vector<Loaded> loaded_;
  std::vector<IniKey> pending_;  // of the section being read, or the refused one
  bool refused_ = false;
  int refused_n_ = 0;
  std::string refused_key_;
  pb::LoadRefusal why_{};

 private:
  IniLayout& layout_;
};

int32_t ConfigValue(const IniLayout& layout, const char* key, int32_t otherwise) {
  for (const IniKey& k : layout.config_keys)
    if (k.key == key) return k.value;
  return otherwise;
}

std::string RefusalText(const Recorder& r, uint16_t first_station, uint16_t last_station) {
  auto value = [&](const char* key) -> int32_t {
    for (const IniKey& k : r.pending_)
      if (k.key == key) return k.value;
    return 0;
  };
  const std::string key = r.refused_key_;
  switch (r.why_) {
    case pb::LoadRefusal::cc_no_zero:
      return value("CC_No") == 0 ? "CC_No is 0 or missing"
                                 : "CC_No " + std::to_string(value("CC_No")) + " is stored in 8 bits as 0";
    case pb::LoadRefusal::start_port_absent:
    case pb::LoadRefusal::start_port_outside: {
      const int stored = static_cast<uint8_t>(value("StartPort_No"));
      return "StartPort_No " + std::to_string(stored) + " is missing or outside the host's stations " +
             std::to_string(first_station) + " to " + std::to_string(last_station);
    }
    case pb::LoadRefusal::station_table_full: return "a seventeenth CC station; the library takes 16";
    case pb::LoadRefusal::station_past_card: return "its 112 bytes pass the end of the card's 1536-byte areas";
    case pb::LoadRefusal::count_above_128: {
      const int32_t given = value(key.c_str());
      const int stored = static_cast<uint8_t>(given);
      if (stored == given) return key + " " + std::to_string(stored) + " is above 128";
      return key + " " + std::to_string(given) + " is stored in 8 bits as " + std::to_string(stored) +
             ", which is above 128";
    }
    case pb::LoadRefusal::area_above_255: {
      const int32_t given = value(key.c_str());
      const int stored = static_cast<uint16_t>(given);
      if (stored == given) return key + " " + std::to_string(stored) + " is above 255";
      return key + " " + std::to_string(given) + " is stored in 16 bits as " + std::to_string(stored) +
             ", which is above 255";
    }
    case pb::LoadRefusal::plate_slave_past_card: return "its bytes pass the end of the card's 1536-byte areas";
  }
  return "refused";
}

}  // namespace

IniLayout ReadIniLayout(const std::filesystem::path& path, uint16_t first_station, uint16_t last_station) {
  IniLayout layout;
  Recorder recorder(layout);
  const std::string file = path.string();
  pb::LayOutConfiguration(file.c_str(), first_station, last_station, recorder);

  layout.slave_num = ConfigValue(layout, "SlaveNum", 0);
  for (const Recorder::Loaded& loaded : recorder.loaded_) {
    const pb::LoadedSlave& s = loaded.slave;
    IniSlave slave;
    slave.section = loaded.n;
    slave.station = s.station;
    slave.keys = loaded.keys;
    slave.line = slave.keys.empty() ? 0 : slave.keys.front().header_line;
    if (s.station) {
      slave.cc_no = s.cc_no;
      slave.start_port = static_cast<uint8_t>(s.start_port);
    } else {
      slave.station_no = s.start_port;
      slave.plate_no = s.plate_no;
      slave.ai = s.ai;
      slave.di = s.di;
      slave.ao = s.ao;
      slave.do_ = s.do_;
      slave.read_area = s.read_area;
      slave.write_area = s.write_area;
    }
    slave.input_offset = s.input_offset;
    slave.output_offset = s.output_offset;
    layout.slaves.push_back(std::move(slave));
  }
  if (recorder.refused_) {
    layout.refusal_section = recorder.refused_n_;
    layout.refusal_key = recorder.refused_key_;
    layout.refusal = "SLAVE" + std::to_string(recorder.refused_n_) + ": " +
                     RefusalText(recorder, first_station, last_station);
    int header = 0;
    for (const IniKey& k : recorder.pending_) {
      if (header == 0) header = k.header_line;
      if (k.key == recorder.refused_key_ && k.line > 0) layout.refusal_line = k.line;
    }
    if (layout.refusal_line == 0) layout.refusal_line = header;
  }
  return layout;
}

}  // namespace pbsim
