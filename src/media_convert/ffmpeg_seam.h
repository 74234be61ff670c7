// What this module uses of the ffmpeg lookup and installer.
#pragma once

#include <string>

#include "lib/app.h"
#include "lib/result.h"

namespace mv::media {

// The ffmpeg program to run (the managed copy, else the fallback).
std::string ffmpeg_program();
// The program answers "-version" with exit status 0.
bool ffmpeg_runs(const std::string& program);
// Finds a working ffmpeg or installs one; the installer's message on failure.
Status ensure_ffmpeg_for(App& app);
// An input or output path as ffmpeg must see it: absolute and "file:"-prefixed, so a name is
// never read as an option, a protocol or an image-sequence pattern source.
std::string ffmpeg_file_arg(const std::string& path);

}  // namespace mv::media
