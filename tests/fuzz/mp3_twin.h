// MP3 input judged against its clean twin, for the property fuzz target: clean streams of
// the kinds users bring (constant and variable bitrate, CRC, MPEG-2, mono, streams headed by
// Info, Xing and VBRI frames behind an ID3v2 tag, files joined end to end), realistic damage
// that an input's bytes choose (zeros over a range, from the start too; header bits; cuts;
// junk or zeros put in; truncation; CRC bytes; junk of whole frames), and the properties the
// chain of frames promises against the same stream undamaged: the input opens while frames
// of it stand whole, the frame count is the twin's (exactly, less frames cut out, or within
// the bound of an estimate), the frames in front of the damage and those well behind it
// decode as the twin's, and every frame given as silence is counted in a warning that names
// its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3_twin {

// One damage, as the input's bytes choose it.
struct damage_op {
  uint8_t kind;
  uint16_t place;   // in 65536ths of the stream, or a frame's index
  uint16_t length;
  uint8_t value;
};
constexpr size_t kOpBytes = 6;
constexpr size_t kMostOps = 4;

// The fuzz input for a fixture and its damage.
std::string input_of(size_t fixture, const std::vector<damage_op>& ops);
size_t fixture_count();

// The first property the damaged stream of the input breaks, or an empty text.
std::string check(const uint8_t* data, size_t size);

}  // namespace mp3_twin
