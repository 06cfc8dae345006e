// The warnings MP3 input prints of damage and of what it passes, as the tests expect them:
// one line each, in the program's wording, naming where in the input's time (m:ss.cc) and
// bytes, how much silence and why.
#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace velk_test {

// A time as the warnings write it: m:ss.cc.
inline std::string clock_text(double seconds) {
  const long long cs = std::llround(seconds * 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", cs / 6000, cs / 100 % 60, cs % 100);
  return text;
}

// Seconds as the warnings write a length of silence.
inline std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

constexpr double kMpeg1FrameSeconds = 1152.0 / 44100.0;

// Where a warning points: the byte offset, and the frames of the stream in front of it (the
// input's time there).
struct warned_place {
  long long offset;
  long long frames_before;
  double frame_seconds = kMpeg1FrameSeconds;

  std::string time() const { return clock_text(static_cast<double>(frames_before) * frame_seconds); }
  std::string named() const { return time() + " (byte offset " + std::to_string(offset) + ")"; }
};

// The reasons a frame is given as silence.
constexpr const char* kCrcFailed = "its CRC-16 check failed";
constexpr const char* kHeaderDisagrees = "its header disagrees with the frames around it";
constexpr const char* kSideInfoImpossible = "its side information is impossible";
constexpr const char* kDataRunPast = "its data run past the frame";
constexpr const char* kMainDataMissing = "its main data are missing";

// Bytes skipped between frames, and the frames of silence put in their place (0: junk put in
// between, no audio lost).
inline std::string skip_warning(long long bytes, const warned_place& at, int silent_frames = 0) {
  if (silent_frames == 0) {
    return "Warning: damaged mp3 input: skipped " + std::to_string(bytes) + " stray bytes at " + at.named() +
           ", no audio lost.\n";
  }
  return "Warning: damaged mp3 input at " + at.named() + ": " + std::to_string(bytes) + " bytes unreadable, put " +
         seconds_text(silent_frames * at.frame_seconds) + " s of silence (" + std::to_string(silent_frames) +
         (silent_frames == 1 ? " frame" : " frames") + ") in their place.\n";
}

// Frames that could not be decoded, from the one at `at` on, the first for `reason`.
inline std::string damage_warning(const warned_place& at, const char* reason, int frames = 1) {
  const std::string silence = seconds_text(frames * at.frame_seconds);
  if (frames == 1) {
    return "Warning: damaged mp3 input at " + at.named() + ": could not decode the frame (" + reason + "), put " +
           silence + " s of silence in its place.\n";
  }
  return "Warning: damaged mp3 input at " + at.named() + ": could not decode " + std::to_string(frames) +
         " frames (the first: " + reason + "), put " + silence + " s of silence in their place.\n";
}

inline std::string granule_warning(const warned_place& at, const char* reason) {
  return "Warning: damaged mp3 input at " + at.named() + ": could not decode a granule of the frame (" + reason +
         "), put " + seconds_text(at.frame_seconds / 2) + " s of silence in its place.\n";
}

inline std::string mended_warning(const warned_place& at) {
  return "Warning: damaged mp3 input at " + at.named() +
         ": the frame's header was damaged and has been mended, no audio lost.\n";
}

// Frames of another stream, `frames` of `frame_seconds` each, from `at` to byte `to`.
inline std::string foreign_warning(const char* version, int rate_hz, const warned_place& at, long long to, int frames,
                                   double frame_seconds) {
  return std::string("Warning: mp3 input holds frames of MPEG-") + version + " at " + std::to_string(rate_hz) +
         " Hz at " + at.time() + " (byte offset " + std::to_string(at.offset) + " to " + std::to_string(to) +
         "): they are not encoded, since the output sample rate is fixed; " + seconds_text(frames * frame_seconds) +
         " s (" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + ") left out.\n";
}

inline std::string id3v2_warning(long long claimed, long long frames_at) {
  return "Warning: damaged mp3 input: the ID3v2 tag claims " + std::to_string(claimed) +
         " bytes, but the frames start at 0:00.00 (byte offset " + std::to_string(frames_at) + "), no audio lost.\n";
}

// The damage warnings of a run by the byte offset they name: the frames each put silence in
// place of (0 for bytes skipped with no audio lost, a mended header, a frame decoded though
// the input ends inside it), and whether it was one granule.
struct warned_damage {
  int frames = 0;
  bool granule = false;
};

inline std::map<long long, warned_damage> damage_warnings(const std::string& err) {
  static const std::regex offset("byte offset ([0-9]+)");
  static const std::regex counted("\\(([0-9]+) frames?\\) in their place|could not decode ([0-9]+) frames");
  std::map<long long, warned_damage> warned;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.rfind("Warning: damaged mp3 input", 0) != 0 || !std::regex_search(line, m, offset)) continue;
    warned_damage& w = warned[std::stoll(m[1])];
    std::smatch n;
    if (std::regex_search(line, n, counted)) {
      w.frames += std::stoi(n[1].matched ? n[1] : n[2]);
    } else if (line.find("silence in its place") != std::string::npos) {
      w.frames += 1;
      w.granule = line.find("a granule of the frame") != std::string::npos;
    }
  }
  return warned;
}

}  // namespace velk_test
