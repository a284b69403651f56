#include "app/flash/json_report.h"

#include <cstdio>

#include "chip/format.h"

namespace quobin::flash {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20; as
    // unsigned it passes through unescaped.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

// Keeps "none" apart from zero: pagesWritten of -1 prints null, 0 prints 0.
std::string Number(int value, bool present) {
  return present ? std::to_string(value) : "null";
}

}  // namespace

std::string JsonText(const RunReport& r) {
  const char* result = r.exitCode == 0 ? "ok" : r.refused ? "refused" : "failed";
  std::string out = "{\"result\":\"" + std::string(result) + "\"";
  out += ",\"exit\":" + std::to_string(r.exitCode);
  out += ",\"cause\":" + (r.cause.empty() ? std::string("null") : JsonString(r.cause));
  out += ",\"pages_written\":" + Number(r.pagesWritten, r.pagesWritten >= 0);
  out += ",\"pages_verified\":" + Number(r.pagesVerified, r.pagesVerified >= 0);
  if (r.signature) {
    out += ",\"signature\":\"" + HexBytesText(*r.signature) + "\"";
  } else {
    out += ",\"signature\":null";
  }
  if (r.lowFuse || r.highFuse || r.lockBits) {
    out += ",\"fuses\":{";
    std::string sep;
    const auto member = [&](const char* name, const std::optional<int>& value) {
      if (!value) return;
      out += sep + "\"" + name + "\":" + std::to_string(*value);
      sep = ",";
    };
    member("low", r.lowFuse);
    member("high", r.highFuse);
    member("lock", r.lockBits);
    out += "}";
  } else {
    out += ",\"fuses\":null";
  }
  out += ",\"bytes_read\":" + std::to_string(r.bytesRead);
  out += ",\"bytes_verified\":" + std::to_string(r.bytesVerified);
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", r.durationMs / 1000.0);
  out += ",\"duration_s\":" + std::string(duration);
  out += ",\"recoveries\":[";
  for (std::size_t i = 0; i < r.recoveries.size(); ++i)
    out += (i ? "," : "") + JsonString(r.recoveries[i]);
  out += "]";
  if (r.difference) {
    const RunReport::Difference& d = *r.difference;
    out += ",\"first_difference\":{\"memory\":" + JsonString(d.memory) +
           ",\"address\":" + std::to_string(d.address) + ",\"chip\":" + std::to_string(d.chip) +
           ",\"file\":" + std::to_string(d.file) + "}";
  } else {
    out += ",\"first_difference\":null";
  }
  return out + "}";
}

}  // namespace quobin::flash
