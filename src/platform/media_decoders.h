// Which compressed streams the web view's media framework (GStreamer) can decode on this system.
#pragma once

#include <string_view>

namespace mv::platform {

// Whether a decoder the web view's player would pick holds for the codec, named as ffmpeg names
// it ("h264", "hevc", "vp9", "av1"); a codec it has no caps for answers false. The framework's
// registry is read once per process; a framework that fails to start answers false for all.
bool web_view_decodes(std::string_view codec);

}  // namespace mv::platform
