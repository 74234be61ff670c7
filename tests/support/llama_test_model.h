// A tiny llama GGUF model generated at test time: one zeroed layer, a byte-level SPM vocabulary
// plus the token "ok", weights such that greedy decoding answers "okok..." whatever the prompt.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace mv::test {

Status write_test_llama_model(const std::filesystem::path& out);

}  // namespace mv::test
