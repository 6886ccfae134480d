#include "tools/pbsim/plant/check_command.h"


namespace pbsim {

PlantCheck CheckPlantFile(const std::filesystem::path& path, const std::string& display, bool for_run) {
  PlantCheck check;
  check.refusal = OpenPlant(path, display, check.checked);
  // OpenPlant keeps the plant only once its INI could be laid out: its
  // warnings then often say why the plant does not fit (a byte-order mark,
  // [config] in lower case, no slave loaded).
  check.ini_read = !check.checked.plant.file.empty();
  if (check.ini_read)
    check.warnings = IniWarnings(check.checked.ini, check.checked.plant.ini_path, check.checked.plant.ini_display);
  if (check.refusal) return check;
  // Against the plant's own duration: a shorter --duration is a choice, and
  // the expectations it cuts off are reported as not reached.
  for (Warning& w : PlantWarnings(check.checked, DurationMs(check.checked.plant.duration_s)))
    check.warnings.push_back(std::move(w));
  const IniLayout& ini = check.checked.ini;
  if (!for_run && ini.refusal)
    check.refusal = PlantError{check.checked.plant.ini_display, ini.refusal_line, 0,
                               "InitIODB refuses the configuration: " + *ini.refusal};
  return check;
}

int CheckExitCode(const PlantCheck& check) { return check.refusal ? 2 : check.warnings.empty() ? 0 : 1; }

std::string CheckText(const PlantCheck& check) {
  std::string out;
  for (const std::string& line : WarningLines(check.warnings)) out += "pbsim: " + line + "\n";
  if (check.refusal) return out + "pbsim: " + check.refusal->Text() + "\n";
  const std::string& file = check.checked.plant.file;
  if (check.warnings.empty()) return out + "pbsim: " + file + ": no warnings\n";
  return out + "pbsim: " + file + ": " + std::to_string(check.warnings.size()) +
         (check.warnings.size() == 1 ? " warning\n" : " warnings\n");
}

}  // namespace pbsim
