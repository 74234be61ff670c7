// Whether the Vulkan loader can be opened: the upscaling engine needs it.
#pragma once

#include "lib/result.h"

namespace mv::platform {

// Opens the system's Vulkan loader and closes it at once; a failure answers the loader's
// own error text. No instance is made: a broken driver shows up as the engine's own error.
// Test builds open the library MIRAVANE_TEST_VULKAN_LOADER names instead.
Status vulkan_loader_available();

}  // namespace mv::platform
