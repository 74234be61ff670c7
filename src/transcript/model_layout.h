// The layout check of a whisper model file, made before whisper.cpp sees it: whisper.cpp trusts
// the header, and a damaged one makes it divide by zero, assert or read past its buffers.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace mv {

inline constexpr const char* kDamagedModelText = "The model file is damaged: {}";

// Reads the open model file `fd` of `size` bytes: the header's fields against the ranges
// whisper.cpp relies on, the mel filters, the vocabulary, and every tensor's name, shape, type
// and length, which must be the ones the header implies, each once, ending exactly at the end of
// the file. The error is kDamagedModelText with the first fault found, or the read error.
Status check_whisper_model_layout(int fd, std::uint64_t size);

}  // namespace mv
