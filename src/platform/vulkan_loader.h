// The Vulkan devices the upscaling engine could run on, counted through the system's loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mv::platform {

struct VulkanDevices {
  // The loader could not be opened (or is not one): its own error text.
  std::optional<std::string> load_error;
  // An instance could not be made or its devices listed: the failing call and its result.
  std::optional<std::string> device_error;
  std::uint32_t count = 0;
};

// Opens libvulkan.so.1, makes an instance and counts its physical devices. A loader without any
// driver counts none. Test builds open the library MIRAVANE_TEST_VULKAN_LOADER names instead.
VulkanDevices count_vulkan_devices();

}  // namespace mv::platform
