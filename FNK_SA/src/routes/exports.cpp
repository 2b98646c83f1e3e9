// Export of the route table: a thin guard over the C++ code.
#include "fnk_sa.h"

#include "routes/route_table.hpp"
#include "spine/export_lock.hpp"

extern "C" const char* GetIPRouteTable(void) {
  return fnk::sa::ExclusiveText([] { return fnk::sa::RouteTableToFile(); });
}
