// The player script's built text (bundled from youtube_study_script.ts at build time), with the
// marker its load guard's host list replaces.
#pragma once

#include <string_view>

namespace mv {

std::string_view youtube_study_script_text();

}  // namespace mv
