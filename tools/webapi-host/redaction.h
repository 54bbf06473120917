// Messages over HTTP name the files by their file names only: the paths they shorten.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

class Redactor {
 public:
  explicit Redactor(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  // message with every one of the paths written as its file name.
  std::string operator()(std::string message) const;

 private:
  std::vector<std::string> paths_;
};

}  // namespace host
