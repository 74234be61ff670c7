// Messages shared by the steps of a transcription job.
#pragma once

#include "core/messages.h"

namespace mv {

inline constexpr Msg kJobCanceled{"Canceled", "キャンセルされました"};

// The one text for both languages when a managed state is missing.
inline constexpr const char* kStateMissingText = "state";

}  // namespace mv
