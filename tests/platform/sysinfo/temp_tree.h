#pragma once
// A scratch directory tree for tests that need a machine shape no recorded
// tree has. Removed with the object.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_platform.h"

namespace gat::testing {

class TempTree {
 public:
  TempTree() : root(MakeTempDirectory("gat-sysinfo-").string()) {}
  ~TempTree() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  void Write(const std::string& path, const std::string& text) const {
    std::filesystem::path p = std::filesystem::path(root) / path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void Dir(const std::string& path) const { std::filesystem::create_directories(std::filesystem::path(root) / path); }

  std::string root;
};

}  // namespace gat::testing
