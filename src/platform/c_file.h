// C stdio streams owned like any other handle.
#pragma once

#include <cstdio>
#include <memory>

namespace mv {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using CFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace mv
