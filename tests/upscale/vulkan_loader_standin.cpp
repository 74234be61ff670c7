// The Vulkan loader as the upscaling support check sees it in tests: vkGetInstanceProcAddr and
// the three calls the check makes. VULKAN_STANDIN_DEVICES is the number of physical devices
// (1 when unset); VULKAN_STANDIN_CREATE, when set, is the result instance creation answers
// (-9: no driver).
#include <cstdlib>
#include <cstring>
#include <string>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

namespace {

// Any non-null handle will do; the check only passes it back.
int g_instance;

VkResult create_instance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks*,
                         VkInstance* instance) {
  if (const char* forced = std::getenv("VULKAN_STANDIN_CREATE"); forced && *forced) {
    return static_cast<VkResult>(std::atoi(forced));
  }
  if (!info || info->sType != VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  *instance = reinterpret_cast<VkInstance>(&g_instance);
  return VK_SUCCESS;
}

VkResult enumerate_devices(VkInstance instance, uint32_t* count, VkPhysicalDevice* devices) {
  if (instance != reinterpret_cast<VkInstance>(&g_instance)) return VK_ERROR_INITIALIZATION_FAILED;
  const char* wanted = std::getenv("VULKAN_STANDIN_DEVICES");
  const uint32_t total = wanted && *wanted ? static_cast<uint32_t>(std::atoi(wanted)) : 1;
  if (!devices) {
    *count = total;
    return VK_SUCCESS;
  }
  const uint32_t given = *count < total ? *count : total;
  for (uint32_t i = 0; i < given; ++i) devices[i] = reinterpret_cast<VkPhysicalDevice>(&g_instance);
  *count = given;
  return given < total ? VK_INCOMPLETE : VK_SUCCESS;
}

void destroy_instance(VkInstance, const VkAllocationCallbacks*) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) PFN_vkVoidFunction vkGetInstanceProcAddr(
    VkInstance, const char* name) {
  if (std::strcmp(name, "vkCreateInstance") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&create_instance);
  }
  if (std::strcmp(name, "vkEnumeratePhysicalDevices") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&enumerate_devices);
  }
  if (std::strcmp(name, "vkDestroyInstance") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&destroy_instance);
  }
  return nullptr;
}
