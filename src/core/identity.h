// The product's identity, compiled in.
#pragma once

namespace mv::config {

inline constexpr const char* kProductName = "Miravane";
inline constexpr const char* kVersion = "0.3.3";
// Names the per-application data and cache folders, suffix included.
inline constexpr const char* kIdentifier = "com.quobrel.tarnelo.free";
// The fixed folder of the ffmpeg tools and the live engines (without the suffix).
inline constexpr const char* kToolsFolderName = "com.quobrel.tarnelo";

}  // namespace mv::config
