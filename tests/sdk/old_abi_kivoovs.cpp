// An OVS library built with the old libstdc++ string ABI (-D_GLIBCXX_USE_CXX11_ABI=0), as an
// older SDK brings it: it only has to define what the module calls, under the old names.
#include "platform/kivoovs.h"

namespace KIVO {
namespace OVS {

int IsOVSRunning() { return 0; }

int GetAllRegister(std::set<std::string>& names) {
  names.clear();
  return 0;
}

int Register(const std::string& /*name*/,
             const std::map<std::string, std::string>& /*interfaces*/) {
  return -1;
}

int UnRegister(const std::string& /*name*/,
               const std::map<std::string, std::string>& /*interfaces*/) {
  return -1;
}

}  // namespace OVS
}  // namespace KIVO
