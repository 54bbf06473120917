// A module for the host's tests whose GetAPITable throws: a std::exception, or, built with
// OVS_THROW_SOMETHING_ELSE, an int.
#include <stdexcept>

#include "platform/webapi.h"

KIVO::APITableEntry gTable[] = {
    {nullptr, 0, nullptr, nullptr},
};

extern "C" KIVO::APITableEntry* GetAPITable() {
#ifdef OVS_THROW_SOMETHING_ELSE
  throw 42;  // NOLINT(hicpp-exception-baseclass): what a faulty module may throw
#else
  throw std::runtime_error("table broke");
#endif
}
