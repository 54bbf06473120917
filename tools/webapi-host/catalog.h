// The catalog: the callable rows (with a method name and a handler) of every module given, in
// order, and the descriptions of their APIs held against the tables. What is served is what the
// tables hold: a description keeps only the methods its tables serve, and what disagrees is
// warned of, not served.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "module.h"
#include "platform/webapi.h"

namespace host {

class Catalog {
 public:
  // Throws HostError when a module does not load, when two rows name the same API and method,
  // or when a description given (describe) cannot be read. A description found beside a
  // module that cannot be read is left out with a warning.
  explicit Catalog(const std::vector<std::string>& paths,
                   const std::vector<std::string>& describe = {});

  const std::vector<KIVO::APITableEntry>& Rows() const { return rows_; }
  // The description of each API served that has one, in the order of Listing, holding only
  // the methods that the tables serve: what is served is what the tables hold.
  const std::vector<Json::Value>& Descriptions() const { return descriptions_; }
  // The description of api's method, or nullptr.
  const Json::Value* MethodDescription(const std::string& api, const std::string& method) const;
  // Whether row, a row of Rows(), only reads the device: its method's description says
  // "read_only": true. A row without a description may change it.
  bool ReadsOnly(const KIVO::APITableEntry& row) const;
  // What disagrees between the descriptions and the tables, and descriptions left out.
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // The modules' paths, in order.
  std::vector<std::string> Paths() const;
  // The path of the module whose table holds row, a row of Rows().
  const std::string& ModuleOf(const KIVO::APITableEntry& row) const;
  // Throws HostError naming what is missing.
  const KIVO::APITableEntry& Find(const std::string& api, const std::string& method) const;

 private:
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<KIVO::APITableEntry> rows_;
  std::vector<std::string> row_modules_;  // the path of each row's module
  std::vector<bool> row_reads_only_;      // whether each row's method is described as only reading
  std::string named_modules_;             // "module PATH" or "modules PATH, PATH", for messages
  std::vector<Json::Value> descriptions_;
  std::vector<std::string> warnings_;

  void Describe(const std::vector<std::string>& describe);
  // The description of api with only the methods its rows hold, warning of the others.
  Json::Value Trimmed(const Json::Value& doc, const std::string& file,
                      const std::string& module_path);
};

}  // namespace host
