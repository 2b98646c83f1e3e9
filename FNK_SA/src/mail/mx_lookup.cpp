/*
 * Queries the DNS for a domain's MX records through libresolv, with its own resolver state per
 * call, and extracts the exchanger names in answer order; the preference values are skipped and
 * not used for ordering.
 */
#include "mx_lookup.hpp"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <memory>

namespace fnk::sa {

std::vector<std::string> MxLookup::ParseAnswer(const unsigned char* answer, std::size_t size) {
  std::vector<std::string> names;
  ns_msg message;
  // ns_initparse takes an int length, so larger sizes are refused first.
  if (size > 65535 || ns_initparse(answer, static_cast<int>(size), &message) < 0) return names;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) < 0) break;
    // MX data is a 2-byte preference followed by a name, so fewer than 3 bytes cannot hold both.
    if (ns_rr_type(record) != ns_t_mx || ns_rr_class(record) != ns_c_in || ns_rr_rdlen(record) < 3) continue;
    char name[NS_MAXDNAME];
    // The name starts after the preference; compression pointers are resolved against the whole
    // message.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record) + 2, name, sizeof name) < 0) {
      continue;
    }
    // Empty names are not added.
    if (name[0] != '\0') names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> MxLookup::Exchangers(const std::string& domain) {
  struct __res_state state;
  // The state is zeroed before res_ninit and closed right after the query, so nothing is kept
  // between calls.
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return {};
  auto answer = std::make_unique<unsigned char[]>(65536);
  int size = res_nquery(&state, domain.c_str(), ns_c_in, ns_t_mx, answer.get(), 65536);
  res_nclose(&state);
  if (size <= 0) return {};
  // res_nquery can report a longer answer than the buffer holds; only the buffered bytes are
  // parsed.
  if (size > 65536) size = 65536;
  return ParseAnswer(answer.get(), static_cast<std::size_t>(size));
}

}  // namespace fnk::sa
