#include "tools/pbsim/reports/junit_report.h"

#include <algorithm>

#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

// Text for an XML attribute or element; control characters other than the
// tab and the line feed have no place in XML 1.0 and are left out.
std::string Xml(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c >= 0x20 || ch == '\t' || ch == '\n') out += ch;
    }
  }
  return out;
}

std::string Seconds(uint32_t ms) { return Format("%u.%03u", ms / 1000, ms % 1000); }

}  // namespace

std::string JunitReport(const RunRecord& run) {
  const auto count = [&](auto pick) {
    return static_cast<std::size_t>(std::count_if(run.expectations.begin(), run.expectations.end(), pick));
  };
  const std::size_t skipped = count([](const ExpectationOutcome& e) { return !e.reached; });
  const std::size_t failed = count([](const ExpectationOutcome& e) { return e.reached && !e.held; });
  const std::string totals = Format("tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"%zu\" time=\"%s\"",
                                    run.expectations.size(), failed, skipped, Seconds(run.end_ms).c_str());
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"pbsim\" " + totals + ">\n";
  out += "  <testsuite name=\"" + Xml(run.plant) + "\" " + totals + ">\n";
  out += "    <properties>\n";
  out += "      <property name=\"ini\" value=\"" + Xml(run.ini) + "\"/>\n";
  out += Format("      <property name=\"time\" value=\"%s\"/>\n", run.real_time ? "real" : "virtual");
  out += Format("      <property name=\"seed\" value=\"%llu\"/>\n", static_cast<unsigned long long>(run.seed));
  out += "    </properties>\n";
  for (const ExpectationOutcome& e : run.expectations) {
    out += Format("    <testcase classname=\"%s\" name=\"line %d: %s\" time=\"0\"", Xml(run.plant).c_str(), e.line,
                  Xml(e.what).c_str());
    if (!e.reached) {
      out += ">\n      <skipped message=\"" + Xml(e.detail) + "\"/>\n    </testcase>\n";
    } else if (!e.held) {
      out += Format(">\n      <failure message=\"%s\" type=\"%s\">%s:%d: expectation failed: %s (%s)</failure>\n"
                    "    </testcase>\n",
                    Xml(e.detail).c_str(), Xml(e.kind).c_str(), Xml(run.plant).c_str(), e.line, Xml(e.what).c_str(),
                    Xml(e.detail).c_str());
    } else {
      out += ">\n      <system-out>" + Xml(e.detail) + "</system-out>\n    </testcase>\n";
    }
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace pbsim
