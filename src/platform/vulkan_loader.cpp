#include "platform/vulkan_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace mv::platform {

Status vulkan_loader_available() {
  std::string library = "libvulkan.so.1";
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* v = std::getenv("MIRAVANE_TEST_VULKAN_LOADER"); v && *v) library = v;
#endif
  void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    return err(text ? std::string(text) : "unknown error");
  }
  dlclose(handle);
  return ok_status();
}

}  // namespace mv::platform
