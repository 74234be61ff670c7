// The realtime speech recognition client's timing: what each 40 ms tick sends, and where the
// next tick falls on its grid.
#pragma once

#include <chrono>
#include <cstddef>

namespace mv {

using SpeechClock = std::chrono::steady_clock;

inline constexpr auto SPEECH_TICK = std::chrono::milliseconds(40);
inline constexpr auto SILENCE_PAD_AFTER = std::chrono::milliseconds(150);
inline constexpr auto SILENCE_PAD_UNTIL = std::chrono::seconds(3);
inline constexpr std::size_t SILENCE_BLOCK = 1280;
inline constexpr std::size_t SPEECH_MESSAGE_MAX = 1 << 20;

enum class TickSend { Batch, Padding, Nothing };

// The last-audio time of one connection and the decision taken at each tick: real audio goes
// out as a batch and moves the time; after 150 ms without audio and until 3 s, padding does,
// without moving it.
struct SpeechTicker {
  SpeechClock::time_point last_audio;

  TickSend decide(bool has_audio, SpeechClock::time_point now);
};

// The first tick on the grid started at `start` that lies after `now`; missed ticks are skipped.
SpeechClock::time_point next_speech_tick(SpeechClock::time_point start,
                                         SpeechClock::time_point now);

}  // namespace mv
