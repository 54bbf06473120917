// OVS library (libkivoovs): the Open vSwitch running state and the registry of its users.
#pragma once

#include <map>
#include <set>
#include <string>

namespace KIVO {
namespace OVS {

int IsOVSRunning();
int GetAllRegister(std::set<std::string>& names);
int Register(const std::string& name, const std::map<std::string, std::string>& interfaces);
int UnRegister(const std::string& name, const std::map<std::string, std::string>& interfaces);

}  // namespace OVS
}  // namespace KIVO
