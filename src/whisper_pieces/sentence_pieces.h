// Cutting a kept segment's text into sentences and sharing its time span among them, with each
// boundary at the quietest 100 ms frame near where the characters put it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "whisper_pieces/transcript_segment.h"
#include "whisper_pieces/voice_activity.h"

namespace mv {

// Lower-case words after which a full stop does not end a sentence.
inline constexpr std::string_view SENTENCE_ABBREVIATIONS[] = {"mr",  "ms",  "dr",  "st",  "jr",
                                                              "sr",  "vs",  "no",  "mrs", "etc",
                                                              "e.g", "i.e", "a.m", "p.m", "u.s"};

std::vector<std::string> split_sentences(std::string_view text);

// Joins pieces of fewer than two words to the next (or, at the end, the previous) one.
std::vector<std::string> merge_short_pieces(const std::vector<std::string>& pieces);

// Times in seconds from the first sample.
std::vector<TranscriptSegment> time_sentence_pieces(const std::string& text, double start,
                                                    double end, const VoiceProfile& profile);

}  // namespace mv
