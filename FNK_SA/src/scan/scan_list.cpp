/*
 * Writes the scan list for an IPv4 range. The range is split into blocks of block_size addresses,
 * and each block is followed by one line per address. All lines carry one running number from 1.
 */
#include "scan/scan_list.hpp"

#include <cstdint>

#include "spine/ipv4_text.hpp"
#include "spine/output_folder.hpp"
#include "spine/output_line.hpp"

namespace fnk::sa {
namespace {

constexpr std::int64_t kMaxAddresses = std::int64_t{1} << 24;

}  // namespace

std::string IpScanListToFile(const std::string& start_text, const std::string& end_text, unsigned block_size) {
  std::uint32_t s = 0;
  std::uint32_t e = 0;
  if (!ParseIPv4(start_text, s) || !ParseIPv4(end_text, e) || block_size == 0) return {};
  const std::int64_t count = std::int64_t{e} - std::int64_t{s} + 1;
  if (count > kMaxAddresses) return {};

  const OutputFile file = PrepareOutputFile("FN", 22);
  if (!file.Ok() || count <= 0) return file.Path();
  OutputLineWriter out(file);
  // Rounds up: 10 addresses in blocks of 4 give 3 blocks.
  const std::int64_t blocks = (count + block_size - 1) / block_size;
  std::uint64_t current = s;
  unsigned line = 0;
  for (std::int64_t b = 1; b <= blocks && !out.Failed(); ++b) {
    const std::uint64_t first = current;
    std::uint64_t last = e;
    // The last block ends on the caller's own end text, which ParseIPv4 only accepts in the form
    // FormatIPv4 produces.
    std::string last_text = end_text;
    if (blocks > 1) {
      const std::uint64_t candidate = first + block_size - 1;
      if (candidate < e) {
        last = candidate;
        last_text = FormatIPv4(static_cast<std::uint32_t>(candidate));
      }
    }
    current = last + 1;
    out.AppendOutputLine("%uRANGE={{%u}}{{%s}}{{%s}}\n", ++line, static_cast<unsigned>(b),
                         FormatIPv4(static_cast<std::uint32_t>(first)).c_str(), last_text.c_str());
    for (std::uint64_t j = 1; j <= last - first + 1 && !out.Failed(); ++j) {
      out.AppendOutputLine("%uIPADDR={{%u}}{{%u}}{{%s}}\n", ++line, static_cast<unsigned>(b),
                           static_cast<unsigned>(j), FormatIPv4(static_cast<std::uint32_t>(first + j - 1)).c_str());
    }
  }
  return out.Failed() ? std::string() : file.Path();
}

}  // namespace fnk::sa
