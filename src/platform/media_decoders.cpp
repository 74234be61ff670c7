#include "platform/media_decoders.h"

#include <gst/gst.h>

#include <mutex>

namespace mv::platform {

namespace {

// The caps a demuxer gives the decoder of each stream.
const char* caps_of(std::string_view codec) {
  if (codec == "h264") return "video/x-h264";
  if (codec == "hevc") return "video/x-h265";
  if (codec == "vp8") return "video/x-vp8";
  if (codec == "vp9") return "video/x-vp9";
  if (codec == "av1") return "video/x-av1";
  return nullptr;
}

bool framework_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr); });
  return ready;
}

}  // namespace

bool web_view_decodes(std::string_view codec) {
  const char* caps_text = caps_of(codec);
  if (caps_text == nullptr || !framework_ready()) return false;
  // The player plugs decoders of marginal rank and above, as ranked after GST_PLUGIN_FEATURE_RANK.
  GList* decoders =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
  GstCaps* caps = gst_caps_from_string(caps_text);
  GList* fitting = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
  const bool found = fitting != nullptr;
  gst_plugin_feature_list_free(fitting);
  gst_caps_unref(caps);
  gst_plugin_feature_list_free(decoders);
  return found;
}

}  // namespace mv::platform
