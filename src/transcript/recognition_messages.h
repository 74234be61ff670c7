// Messages shared by the two recognitions (clips and long-form runs).
#pragma once

#include "core/messages.h"

namespace mv {

inline constexpr Msg kModelLoadFailed{"Couldn't load the model: {}",
                                      "モデルの読み込みに失敗しました: {}"};
inline constexpr Msg kStateInitFailed{"Couldn't initialize transcription: {}",
                                      "文字起こし状態の作成に失敗しました: {}"};
inline constexpr Msg kTranscriptionFailed{"Transcription failed: {}",
                                          "文字起こしに失敗しました: {}"};

}  // namespace mv
