// Export of the route table: a thin guard over the C++ code.
#include "fnk_sa.h"

#include "routes/route_table.hpp"
#include "spine/result_buffer.hpp"

extern "C" const char* GetIPRouteTable(void) {
  try {
    return fnk::sa::ReturnText(fnk::sa::RouteTableToFile());
  } catch (...) {
    return fnk::sa::ReturnText("");
  }
}
