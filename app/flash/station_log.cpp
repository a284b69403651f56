/*
 * Turns one BoardRecord into text in two forms, a CSV line under a fixed header and a JSON object
 * on one line. The CSV header and the CSV line's field list are separate, so a new column has to
 * go into both at the same place.
 */
#include "app/flash/station_log.h"

#include "app/flash/json_report.h"
#include "chip/format.h"

namespace quobin::flash {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvHeader() {
  return "time,port,file,sha256,signature,result,cause,serial,duration_s,recoveries\n";
}

std::string CsvLine(const BoardRecord& r) {
  const std::string fields[] = {r.time,
                                r.port,
                                r.file,
                                r.sha256,
                                r.signature,
                                r.passed ? "ok" : "failed",
                                r.cause,
                                r.serial ? std::to_string(*r.serial) : "",
                                SecondsText(r.seconds),
                                std::to_string(r.recoveries)};
  std::string line;
  for (const std::string& f : fields) {
    // The address test covers an empty first field: with no time and port COM3 the line is still
    // empty at the second field, yet must become ",COM3" to keep the columns aligned.
    if (!line.empty() || &f != &fields[0]) line += ',';
    line += CsvField(f);
  }
  return line + "\n";
}

// A missing serial number is null here, where the CSV leaves its field empty. The page count is in
// this form only.
std::string JsonLine(const BoardRecord& r) {
  return "{\"time\":" + JsonString(r.time) + ",\"port\":" + JsonString(r.port) +
         ",\"file\":" + JsonString(r.file) + ",\"sha256\":" + JsonString(r.sha256) +
         ",\"signature\":" + JsonString(r.signature) +
         ",\"result\":" + JsonString(r.passed ? "ok" : "failed") +
         ",\"cause\":" + JsonString(r.cause) +
         ",\"serial\":" + (r.serial ? std::to_string(*r.serial) : "null") +
         ",\"duration_s\":" + SecondsText(r.seconds) +
         ",\"recoveries\":" + std::to_string(r.recoveries) +
         ",\"pages\":" + std::to_string(r.pages) + "}\n";
}

}  // namespace quobin::flash
