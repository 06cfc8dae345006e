// A test-side Layer III writer: frames built from given side information, scalefactors and
// quantised values, Huffman-coded with the encoder's code tables and packed with a bit
// reservoir, so that the decoder meets MPEG-2.5, intensity-stereo and mixed-block frames
// the encoder never writes (ISO/IEC 11172-3 2.4.1, 13818-3 2.4.1).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velk_test {

struct granule_spec {
  int block_type = 0;            // 0 normal, 1 start, 2 short, 3 stop
  int mixed_block_flag = 0;
  int global_gain = 140;
  int scalefac_compress = 0;
  int scalefac_scale = 0;
  int preflag = 0;               // MPEG-1 only
  int count1table_select = 0;
  int subblock_gain[3] = {0, 0, 0};
  int region0_count = 7;
  int region1_count = 7;
  int table_select[3] = {-1, -1, -1};  // -1: the smallest table that codes the region
  std::vector<int> scalefactors;        // in transmission order, every one (see below)
  std::vector<int> values;              // 576 quantised values in transmission order
};

struct frame_spec {
  int version = 1;               // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int rate_code = 0;             // sampling_frequency field 0..2
  int bitrate_index = 14;
  int mode = 3;
  int mode_extension = 0;
  int crc = 0;
  int padding = 0;
  int scfsi[2] = {0, 0};         // MPEG-1 granule 1
  granule_spec gr[2][2];         // [granule][channel]

  int channels() const { return mode == 3 ? 1 : 2; }
  int granules() const { return version == 1 ? 2 : 1; }
  int sample_rate() const;
  int frame_bytes() const;
};

// Scalefactor bit lengths of a granule: per scalefactor in transmission order.
std::vector<int> scalefactor_lengths(const frame_spec& f, int gr, int ch);
// Random scalefactors that fit their lengths; `limit` caps every value.
void random_scalefactors(const frame_spec& f, int gr, int ch, std::mt19937* rng, int limit = 1 << 30);
// Random values: `pairs` big-value pairs of magnitude up to max_value (with some zeros),
// then `quads` count1 quadruples of -1/0/1, then zeros.
std::vector<int> random_values(std::mt19937* rng, int pairs, int max_value, int quads);

// Band starts (in lines of the transmission order for long blocks, per window for short).
const int* long_band_starts(const frame_spec& f);
const int* short_band_starts(const frame_spec& f);

// Sets the padding bit as an encoder does: a frame is padded when the running remainder of
// the nominal frame length, carried in `remainder` from frame to frame, reaches a byte.
void set_encoder_padding(frame_spec* f, long* remainder);
// Every granule and channel at global gain 150 with a random scalefac_compress, random
// scalefactors and `pairs` random big-value pairs: frames whose main data use the reservoir.
void fill_random_granules(frame_spec* f, std::mt19937* rng, int pairs);

// Frames of one shape with random scalefactors and values, their padding set as an encoder
// sets it: what the damage sweeps and the property fuzz target damage.
struct stream_shape {
  const char* name;
  int version, rate_code, mode, mode_extension;
  std::vector<int> bitrate_indexes;  // cycled frame by frame
  // Big-value pairs of a granule, drawn frame by frame, for the first bitrate and in
  // proportion for the others: enough that frames borrow from the reservoir and lend to it.
  // Near what fits: write_stream throws when a frame's main data do not.
  int min_pairs, max_pairs;
  bool crc = false;
};
struct shaped_stream {
  std::string bytes;
  std::vector<size_t> offsets;  // of every frame
};
shaped_stream write_shaped_stream(const stream_shape& s, int frames, uint32_t seed = 1);

// The stream of the frames: main data packed back to back, each frame's starting as early
// as the reservoir (max_back bytes) allows. Throws std::invalid_argument when data do not
// fit or a value cannot be coded.
std::string write_stream(const std::vector<frame_spec>& frames, int max_back = 511);

// A hand-made stream of `count` frames of one version, mode and block type, with random
// scalefactors and values seeded from its shape (the seed corpora of the fuzz targets).
// Frames below bitrate index 4 hold no scalefactors and only a handful of values.
std::string hand_made_stream(int version, int rate_code, int mode, int mode_extension, int block, int mixed,
                             int count, int bitrate_index = 14);

// Damage to a written stream: sets `width` side-information bits from bit `first` of the
// frame at byte `frame` (no CRC), most significant first.
void set_bits(std::string* mp3, size_t frame, int first, int width, uint32_t value);
// Where a granule's side information starts in an MPEG-1 two-channel frame: 20 bits, then
// 59 bits per granule and channel.
inline int granule_bit(int gr, int ch) { return 20 + 59 * (2 * gr + ch); }

// A Xing header frame for a stream of frames like `f`: its header, empty side information,
// "Xing", the flags and, with flag 1, the frame count.
std::string xing_frame(const frame_spec& f, uint32_t flags, uint32_t frames);

// The frame that heads a stream and carries no audio but the stream's counts, as writers
// make it: a Xing tag (variable bitrate) or an Info tag (constant bitrate) behind the side
// information, or a VBRI tag 32 bytes after the header. With a header that says a CRC
// follows, writers differ: the tag stands behind the CRC's two bytes or where a frame without
// CRC has it; the CRC is computed over what stands there either way.
enum class head_kind { xing, info, vbri };
struct head_spec {
  head_kind kind = head_kind::info;
  bool tag_behind_crc = true;
  bool toc = true;  // Xing and Info: a table of contents
};
// `f` gives the head frame's header (its crc field: whether it says a CRC follows);
// `frame_offsets` are the audio frames' byte offsets counted from the head frame's start and
// `stream_bytes` the stream's length with the head frame, as the tag's counts say them.
std::string head_frame(const frame_spec& f, const head_spec& h, const std::vector<size_t>& frame_offsets,
                       size_t stream_bytes);

// An ID3v2.3 tag holding a title frame and `padding` zero bytes, or with `footer` an ID3v2.4
// tag closed by its footer; `claimed` (when not negative) stands in the size fields instead
// of the true size.
std::string id3v2_tag(const std::string& title, size_t padding, bool footer = false, long long claimed = -1);

// head_frame for a 44.1 kHz MPEG-1 frame of `mode` (mode extension 2) at `bitrate_index`,
// with a CRC or not, in front of audio frames at `offsets` of a stream of `stream_bytes`
// (both counted without it).
std::string head_frame_in_front(const head_spec& info, int mode, int bitrate_index, bool crc,
                                const std::vector<size_t>& offsets, size_t stream_bytes);

// A 32-bit number as the four bytes of a little-endian field (APE tags, WAV headers).
std::string le32(uint32_t v);
// An APE tag's header or its footer: "APETAGEX", the version, `size` (the items and the
// footer), one item, and flags that say the tag has a header.
std::string ape_frame(uint32_t size, bool header, uint32_t version = 2000);

}  // namespace velk_test
