#pragma once
// The SRV records of a DNS answer message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fnk::directory {

struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;  // without the final dot
};

// The SRV records of the answer section, by priority then weight (higher
// first); records of other types and ill-formed ones are passed over.
std::vector<SrvRecord> ReadSrvAnswer(const unsigned char* message, std::size_t size);

}  // namespace fnk::directory
