// What damaged bytes between two confirmed frames held: they are cut into frames whose
// headers are still there (as they stand, or damaged in one bit), runs of frames whose
// headers are lost (counted from the confirmed frames' lengths), and junk that held no whole
// frame. Of all cuts the one that needs the fewest damage events wins; then the one that
// decodes the most frames, then the one with the fewest frames counted without a header.
// Also the header predicates the chain of frames is judged by.
#pragma once

#include <cstdint>
#include <vector>

#include "input/mp3_frame_checks.h"

// The length of a frame that `h` heads when it is a decodable header of the stream whose
// version, layer and sample rate `stream` has, else 0.
int mp3_stream_frame_bytes(uint32_t h, uint32_t stream);
// True when two headers agree in what a damaged bit in a stream's frames shows: the CRC
// protection and the channel count (joint and plain stereo may alternate).
bool mp3_same_style(uint32_t a, uint32_t b);
inline int mp3_bitrate_index(uint32_t h) { return static_cast<int>((h >> 12) & 15u); }

// Header, CRC and the longest side information.
constexpr int kMp3RegionHeadBytes = 4 + 2 + 32;

// The lengths `word` gives a frame of the stream `stream` whose protection and channel
// count are those of `style`: as it stands, and with each bit a damaged header can show set
// back. At most kMp3MaxReadings, written to `lengths`; their count.
constexpr int kMp3MaxReadings = 24;
int mp3_header_readings(uint32_t word, uint32_t stream, uint32_t style, int lengths[kMp3MaxReadings]);

// A header that may be one of the stream's, damaged in at most one bit: what the scan of a
// damaged region records.
struct mp3_region_candidate {
  long long at;
  uint32_t word;
  // The header, CRC and side information bytes from `at` on (zero past the input's end):
  // a reading of the header whose frame cannot hold the main data its side information
  // claims is unlikely to be the frame's.
  uint8_t head[kMp3RegionHeadBytes];
};
// True when `word` is worth recording: the stream's sync, version, layer, rate and
// protection bits (those of `reference`) with at most one of them flipped.
bool mp3_region_near_header(uint32_t word, uint32_t reference);

// Bytes [from, to) that are all zero: a run of them where a header stood says it was lost.
struct mp3_zero_run {
  long long from;
  long long to;
};
// Whether zeros that begin at `zeros_from` and run on to the end of the input are the
// stuffing of a frame whose own bytes (side information, main data) end at `own_end`, and
// padding behind it: they begin there or a few bytes in front, where its last bytes are
// zero too (in its main data; of its side information, that starts its main-data area at
// `area_at`, no more than the last fields).
inline bool mp3_zeros_pad_frame(long long zeros_from, long long own_end, long long area_at) {
  return zeros_from <= own_end && zeros_from + 16 >= own_end && zeros_from + 4 >= area_at;
}

struct mp3_region_facts {
  uint32_t stream;        // a header of the stream: its version, layer and sample rate
  uint32_t before;        // the confirmed frame in front of the bytes; 0 at the start of the input
  uint32_t after;         // the confirmed frame behind them; 0 before a tag, the end, other frames
  bool one_bitrate;       // every confirmed frame has `bitrate_index`: constant bitrate
  int bitrate_index;
  double mean_bytes;      // mean frame length of the stream, 0 when unknown
  // The stream's info frame with a table of contents, and where it stands: the time of a
  // long headerless run in a variable-bitrate stream. Null when there is none.
  const mp3_info_frame* info;
  long long info_at;
  bool leading;           // the bytes in front of the first confirmed frame: bytes in front
                          // of what they hold of the stream pass without a word
  bool trailing;          // the bytes behind the last frame, up to the end of the input
  // The stream packs its main data back to back: a frame's main_data_begin is the spare
  // bytes the frame before it left. Then a reading after which the next frame's main data
  // would not run on is unlikely.
  bool packed;
  int after_main_data_begin;  // of the frame behind the bytes; -1 unknown
  // Where the next frame's main data begin after the frame in front of the bytes, main data
  // packed back to back; -1 unknown. Bytes behind which the next frame begins its main data
  // there, in the frame in front of them, were put between the frames: skipped, whatever
  // their length (where the frame in front did not begin its own main data as far back as
  // it leaves them: a reservoir that stays put matches any frame).
  int before_next_begin;
  int before_main_data_begin;  // the frame in front's own; -1 unknown
  long long before_own_end;    // where the frame in front's own bytes end; -1 unknown
  long long before_area_at;    // and where its main-data area starts
  // The bytes themselves where the reader still holds them: `n` bytes from `at` of the
  // input, or null. Null `bytes_at`: none.
  const uint8_t* (*bytes_at)(const void* source, long long at, int n);
  const void* source;
};

enum mp3_segment_kind : int {
  MP3_SEGMENT_FRAME = 0,    // a frame with its header as it stands: decoded
  MP3_SEGMENT_DAMAGED = 1,  // a frame whose header is damaged in one bit (`header`: set back)
  MP3_SEGMENT_LOST = 2,     // `frames` frames whose headers are lost
  MP3_SEGMENT_JUNK = 3,     // bytes that held no whole frame
  MP3_SEGMENT_PASSED = 4,   // leading bytes in front of the stream, passed over without a word
  MP3_SEGMENT_CUT = 5,      // a frame whose header stands where the chain puts one, cut short
                            // by lost bytes or the end of the input (`header`: as it stands)
};

struct mp3_segment {
  int kind;               // mp3_segment_kind
  long long at;
  long long bytes;
  int frames;
  uint32_t header;        // FRAME: as it stands; DAMAGED: with the damaged bit set back
  bool mendable;          // DAMAGED: a length field's bit, the frame's place proven on both sides
};

// The cut of [from, to) into segments, in order. Candidates in increasing order of `at`.
void mp3_resolve_region(long long from, long long to, const std::vector<mp3_region_candidate>& candidates,
                        const std::vector<mp3_zero_run>& zeros, const mp3_region_facts& facts,
                        std::vector<mp3_segment>* out);
