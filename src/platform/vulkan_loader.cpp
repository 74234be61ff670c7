/*
 * Counts the machine's Vulkan devices without linking to Vulkan: the loader library is opened at
 * run time and one symbol is looked up in it. Through that symbol count_with gets the other
 * functions, makes a short-lived instance and asks for the device count. Failures come back as
 * text in the result, with a loader that won't open kept apart from an instance that can't be made
 * or listed.
 */
#include "platform/vulkan_loader.h"

#include <dlfcn.h>

#include <cstdlib>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

namespace mv::platform {

namespace {

std::string loader_library() {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* v = std::getenv("MIRAVANE_TEST_VULKAN_LOADER"); v && *v) return v;
#endif
  return "libvulkan.so.1";
}

// dlerror forgets its message once read, so call this once, right after the dlopen or dlsym that
// failed.
std::string dl_error_text() {
  const char* text = dlerror();
  return text ? std::string(text) : "unknown error";
}

std::string call_failed(const char* call, VkResult result) {
  return std::string(call) + " failed: " + std::to_string(static_cast<int>(result));
}

VulkanDevices count_with(PFN_vkGetInstanceProcAddr get_proc) {
  VulkanDevices out;
  // Creating an instance is a global call, so it is looked up with a null instance; the two
  // lookups further down need the instance just made.
  auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
  if (!create) {
    out.device_error = "vkCreateInstance is missing";
    return out;
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Miravane";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  const VkResult made = create(&info, nullptr, &instance);
  // What the loader answers when it found no driver at all.
  if (made == VK_ERROR_INCOMPATIBLE_DRIVER) return out;
  if (made != VK_SUCCESS) {
    out.device_error = call_failed("vkCreateInstance", made);
    return out;
  }
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      get_proc(instance, "vkEnumeratePhysicalDevices"));
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  if (!enumerate) {
    out.device_error = "vkEnumeratePhysicalDevices is missing";
  } else if (const VkResult listed = enumerate(instance, &out.count, nullptr);
             listed != VK_SUCCESS) {
    // A failed call may have written to the count, so it is put back to zero to keep an error from
    // coming with devices.
    out.count = 0;
    out.device_error = call_failed("vkEnumeratePhysicalDevices", listed);
  }
  if (destroy) destroy(instance, nullptr);
  return out;
}

}  // namespace

VulkanDevices count_vulkan_devices() {
  // Never unloaded: drivers the loader brought in may not survive being unloaded and loaded again.
  void* handle = dlopen(loader_library().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return {dl_error_text(), std::nullopt, 0};
  auto get_proc =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
  VulkanDevices out;
  if (!get_proc) {
    out.load_error = dl_error_text();
  } else {
    out = count_with(get_proc);
  }
  // The result owns its strings, so nothing in it points into the library once the handle is
  // closed.
  dlclose(handle);
  return out;
}

}  // namespace mv::platform
