#include "tools/pbsim/plant/ini_check.h"

#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

std::string IniCheckText(const IniLayout& layout, const std::string& display, uint16_t first_station,
                         uint16_t last_station, const std::vector<Warning>& warnings) {
  std::string out = Format("pbsim: %s as the driver loads it, host stations %u to %u\n", display.c_str(),
                           first_station, last_station);
  out += Format("CONFIG: SlaveNum %d, debug %d, CheckOffLine %u, OffLineDelay %u ms\n", layout.slave_num,
                layout.debug, layout.check_offline, layout.offline_delay_ms);
  if (layout.slaves.empty()) {
    out += "no slave loaded\n";
  } else {
    out +=
      "  section  line  kind          station  plate  cc_no   ai   di   ao   do  read  write  in_offset  out_offset\n";
    uint32_t in_end = 0, out_end = 0;
    for (const IniSlave& s : layout.slaves) {
      if (s.station)
        out += Format("  SLAVE%-3d %5d  CC station    %2u, %2u      -  %5u    -    -    -    -  %4u  %5u  %9u  %10u\n",
                      s.section, s.line, s.start_port, s.start_port + 1u, s.cc_no, s.InputBytes(), s.OutputBytes(),
                      s.input_offset, s.output_offset);
      else
        out += Format("  SLAVE%-3d %5d  plate slave   %6u  %5u      -  %3u  %3u  %3u  %3u  %4u  %5u  %9u  %10u\n",
                      s.section, s.line, s.station_no, s.plate_no, s.ai, s.di, s.ao, s.do_, s.read_area, s.write_area,
                      s.input_offset, s.output_offset);
      in_end = std::max<uint32_t>(in_end, s.input_offset + s.InputBytes());
      out_end = std::max<uint32_t>(out_end, s.output_offset + s.OutputBytes());
    }
    out += Format("card areas: %u of %d input bytes, %u of %d output bytes\n", in_end, limits::card_area_bytes, out_end,
                  limits::card_area_bytes);
  }
  for (const Warning& w : warnings) out += w.Text() + "\n";
  if (layout.refusal)
    out += PlantError{display, layout.refusal_line, 0, "InitIODB refuses the configuration: " + *layout.refusal}.Text() +
           "\n";
  else
    out += "InitIODB loads " + Counted(layout.slaves.size(), "slave", "slaves") + "; " +
           Counted(warnings.size(), "warning", "warnings") + "\n";
  return out;
}

}  // namespace pbsim
