#pragma once
// A fixed-size result buffer owned by the library: an export clears it and
// copies its result text in; the text stays until the next export of the
// same family. A text too long for it is cut after its last whole
// "{{...}}" field that fits, never inside a field.
#include <cstddef>
#include <string_view>

namespace fnk::tools {

class ResultBuffer {
 public:
  ResultBuffer(char* storage, std::size_t size) : storage_(storage), size_(size) {}
  const char* Set(std::string_view text);

 private:
  char* storage_;
  std::size_t size_;
};

// The buffers by family.
ResultBuffer& ResultLegacy();    // 2600 bytes
ResultBuffer& ResultDomain();    // 2600 bytes
ResultBuffer& ResultFieldSet();  // 2600 bytes
ResultBuffer& ResultNet();       // 2600 bytes
ResultBuffer& ResultIpText();    // 2600 bytes
ResultBuffer& ResultNodeNames(); // 260000 bytes

}  // namespace fnk::tools
