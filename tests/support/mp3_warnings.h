// The warnings MP3 input prints of damage and of what it passes, as the tests expect them:
// one line each, in the program's wording.
#pragma once

#include <string>

namespace velk_test {

// Bytes skipped between frames, and the frames of silence put in their place (0: junk).
inline std::string skip_warning(long long bytes, long long offset, int silent_frames = 0) {
  std::string w = "Warning: damaged mp3 input: skipped " + std::to_string(bytes) + " bytes at byte offset " +
                  std::to_string(offset);
  if (silent_frames > 0) {
    w += ", put " + std::to_string(silent_frames) + (silent_frames == 1 ? " frame" : " frames") +
         " of silence in their place";
  }
  return w + ".\n";
}

// Frames that could not be decoded, from the one at `offset` on.
inline std::string damage_warning(long long offset, int frames = 1) {
  if (frames == 1) {
    return "Warning: damaged mp3 input: could not decode the frame at byte offset " + std::to_string(offset) +
           ", put silence in its place.\n";
  }
  return "Warning: damaged mp3 input: could not decode " + std::to_string(frames) + " frames from byte offset " +
         std::to_string(offset) + ", put silence in their place.\n";
}

inline std::string granule_warning(long long offset) {
  return "Warning: damaged mp3 input: could not decode a granule of the frame at byte offset " +
         std::to_string(offset) + ", put silence in its place.\n";
}

inline std::string mended_warning(long long offset) {
  return "Warning: damaged mp3 input: the header of the frame at byte offset " + std::to_string(offset) +
         " was damaged and has been mended.\n";
}

inline std::string foreign_warning(const char* version, int rate_hz, long long from, long long to) {
  return std::string("Warning: mp3 input holds frames of MPEG-") + version + " at " + std::to_string(rate_hz) +
         " Hz from byte offset " + std::to_string(from) + " to " + std::to_string(to) +
         ": they are not encoded, since the output sample rate is fixed.\n";
}

inline std::string id3v2_warning(long long claimed, long long frames_at) {
  return "Warning: damaged mp3 input: the ID3v2 tag claims " + std::to_string(claimed) +
         " bytes, but the frames start at byte offset " + std::to_string(frames_at) + ".\n";
}

}  // namespace velk_test
