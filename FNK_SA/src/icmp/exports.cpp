// Exports of the ICMP pings: thin guards over the C++ code.
#include <cstdint>
#include <string>
#include <vector>

#include "fnk_sa.h"
#include "host_name.hpp"
#include "range_ping.hpp"
#include "single_host_ping.hpp"
#include "spine/output_folder.hpp"
#include "spine/ipv4_text.hpp"
#include "spine/output_line.hpp"
#include "spine/export_lock.hpp"

namespace {

// The answer file FN2.TMP with one line per answering host; its path, or "".
std::string PingRange(const char* start_text, const char* end_text) {
  std::uint32_t start = 0, end = 0;
  if (!start_text || !end_text || !fnk::sa::ParseIPv4(start_text, start) || !fnk::sa::ParseIPv4(end_text, end)) {
    return "";
  }
  std::vector<fnk::sa::PingReplyEntry> entries;
  if (!fnk::sa::RangePing::Run(start, end, entries)) return "";
  const fnk::sa::OutputFile file = fnk::sa::PrepareOutputFile("FN", 2);
  if (!file.Ok()) return "";
  fnk::sa::OutputLineWriter writer(file);
  for (const fnk::sa::PingReplyEntry& e : entries) {
    writer.AppendOutputLine("%dNODENAME=%s[%s]\n", e.index, e.address.c_str(), e.name.c_str());
  }
  return writer.Failed() ? "" : file.Path();
}

}  // namespace

extern "C" {

const char* GetHostByIPWithICMP(const char* address) {
  return fnk::sa::ExclusiveText([&] { return address ? fnk::sa::SingleHostPing::Run(address) : std::string(); });
}

const char* GetRangeByICMPAsyncPing(const char* startAddress, const char* endAddress) {
  return fnk::sa::ExclusiveText([&] { return PingRange(startAddress, endAddress); });
}

}  // extern "C"
