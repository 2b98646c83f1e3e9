/*
 * Decodes the SRV records of a DNS answer with the resolver's ns_ parsing calls and orders them by
 * priority, then by descending weight.
 */
#include "fnk/directory/srv_answer.hpp"

#include <arpa/nameser.h>
#include <resolv.h>

#include <algorithm>

namespace fnk::directory {

std::vector<SrvRecord> ReadSrvAnswer(const unsigned char* message, std::size_t size) {
  std::vector<SrvRecord> out;
  ns_msg handle;
  // Larger sizes are refused: a DNS message fits in 16 bits, and the size is passed on as int.
  if (!message || size > 65535 || ns_initparse(message, static_cast<int>(size), &handle) != 0) return out;
  const int count = ns_msg_count(handle, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    // A record that fails to parse ends the scan; records already read are kept.
    if (ns_parserr(&handle, ns_s_an, i, &rr) != 0) break;
    // Seven bytes is the smallest SRV data: three 16-bit fields and a one-byte root name.
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) < 7) continue;
    const unsigned char* data = ns_rr_rdata(rr);
    SrvRecord record;
    record.priority = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    record.weight = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    record.port = static_cast<std::uint16_t>(data[4] << 8 | data[5]);
    char name[NS_MAXDNAME];
    const int used = dn_expand(ns_msg_base(handle), ns_msg_end(handle), data + 6, name, sizeof name);
    if (used < 0 || used != ns_rr_rdlen(rr) - 6) continue;
    record.target = name;
    while (!record.target.empty() && record.target.back() == '.') record.target.pop_back();
    if (record.target.empty()) continue;  // "." : the service is not offered there
    out.push_back(std::move(record));
  }
  // Example: (10,5) and (0,5) come out as (0,5) then (10,5); records with equal keys keep their
  // answer order.
  std::stable_sort(out.begin(), out.end(), [](const SrvRecord& a, const SrvRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  return out;
}

}  // namespace fnk::directory
