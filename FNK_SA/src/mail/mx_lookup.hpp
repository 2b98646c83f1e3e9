#pragma once
// The mail exchangers of a domain, from the DNS through libresolv.
#include <cstddef>
#include <string>
#include <vector>

namespace fnk::sa {

class MxLookup {
 public:
  // Exchanger host names in answer order; empty when the query fails or finds none.
  static std::vector<std::string> Exchangers(const std::string& domain);

  // The exchanger names of the MX records of a DNS answer, in answer order; other
  // record types and records that do not decode are skipped.
  static std::vector<std::string> ParseAnswer(const unsigned char* answer, std::size_t size);
};

}  // namespace fnk::sa
