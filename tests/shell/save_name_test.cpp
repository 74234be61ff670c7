#include "shell/save_name.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* typed;
  std::vector<std::string> extensions;
  const char* written;
};

TEST(SaveNameForFilter, AppendsTheFiltersFirstExtensionUnlessOneOfItsOwnIsTyped) {
  const std::vector<Case> cases = {
      {"/d/out", {"png"}, "/d/out.png"},
      {"/d/x.webp", {"png"}, "/d/x.webp.png"},
      {"/d/x.png", {"png"}, "/d/x.png"},
      {"/d/x.PNG", {"png"}, "/d/x.PNG"},
      {"/d/photo.jpeg", {"jpg", "jpeg"}, "/d/photo.jpeg"},
      {"/d/photo.JPG", {"jpg", "jpeg"}, "/d/photo.JPG"},
      {"/d/photo.png", {"jpg", "jpeg"}, "/d/photo.png.jpg"},
      {"/d/.png", {"png"}, "/d/.png.png"},
      {"/d/out.", {"png"}, "/d/out.png"},
      {"/d.dir/out", {"png"}, "/d.dir/out.png"},
      {"/d/any.name", {"*"}, "/d/any.name"},
      {"/d/any.name", {}, "/d/any.name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mv::shell::save_name_for_filter(c.typed, c.extensions), c.written) << c.typed;
  }
}

}  // namespace
