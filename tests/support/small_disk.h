// A small disk for writers that run out of space: a tmpfs mounted over a fresh folder for the
// length of a test. Only root may mount one; elsewhere tests inject a write failure instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace mv::test {

class SmallDisk {
 public:
  // A mounted disk of `bytes`, or null where this process can't mount one.
  static std::unique_ptr<SmallDisk> mount(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Fills the disk with a file "filler" until only `left` bytes are free.
  bool leave_free(std::uint64_t left) const;

 private:
  explicit SmallDisk(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace mv::test
