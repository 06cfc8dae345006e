// The seed inputs of the two whole-run fuzz targets (see fuzz_seeds.h).
#include "tests/fuzz/fuzz_seeds.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "layer3/mpeg_tables.h"
#include "tests/decoder/frame_writer.h"
#include "tests/input/header_fixtures.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace fuzz_run {

namespace {

using velk_test::pcm16;

std::string bytes_of(const pcm16& pcm) {
  std::string s;
  for (int16_t v : pcm) {
    s += static_cast<char>(static_cast<uint16_t>(v) >> 8);
    s += static_cast<char>(v & 0xFF);
  }
  return s;
}

run_controls controls(uint8_t mode = 0, uint8_t output_rate = 0, uint8_t bitrate = 0, uint8_t vbr = 0,
                      uint8_t switches = 0) {
  run_controls c;
  c.mode = mode;
  c.output_rate = output_rate;
  c.bitrate = bitrate;
  c.vbr = vbr;
  c.switches = switches;
  c.quality = 7 << 2;  // no -X
  return c;
}

}  // namespace

std::vector<fuzz_seed> sound_file_seeds() {
  using namespace header_fixtures;
  std::vector<fuzz_seed> s;
  const pcm16 music = velk_test::music_like(3000, 2, 44100, 1);
  std::vector<int> onsets;
  const pcm16 clicks = velk_test::castanets(3000, 2, 44100, 2, &onsets);
  s.push_back({"wav_44k_stereo", controls(), velk_test::make_wav(music, 2, 44100)});
  s.push_back({"wav_castanets_joint_h", [] {
                 run_controls c = controls(2);
                 c.quality = 1 | 7 << 2;
                 return c;
               }(),
               velk_test::make_wav(clicks, 2, 44100)});
  // 320 kbit/s at 48 kHz from 8 kHz: six output samples per input sample.
  s.push_back({"wav_8k_to_48k_320", controls(0, 6, 13), velk_test::make_wav(velk_test::sine(1000, 1, 8000, 440, 0.5), 1, 8000)});
  s.push_back({"wav_100hz", controls(), velk_test::make_wav(velk_test::sine(200, 1, 100, 10, 0.5), 1, 100)});
  s.push_back({"wav_192k", controls(), velk_test::make_wav(velk_test::white_noise(4000, 2, 0.3, 3), 2, 192000)});
  // Resampled down with a chunk after the sound: the chunk is not sound.
  s.push_back({"wav_96k_list_after_data", controls(),
               wav(riff_chunk("fmt ", fmt_body(2, 96000, 16)) +
                   riff_chunk("data", velk_test::make_raw(velk_test::music_like(1500, 2, 96000, 9), false)) +
                   riff_chunk("LIST", "INFOISFT" + le32(12) + "velk seeds\0\0"))});
  s.push_back({"wav_streaming", controls(1),
               wav(riff_chunk("fmt ", fmt_body(2, 32000, 16)) + riff_chunk_header("data", 0xFFFFFFFFu)) +
                   bytes_of(velk_test::music_like(1500, 2, 32000, 4))});
  // MPEG-2 at 8 kbit/s with CRC: a full reservoir reaches back over hundreds of frames.
  s.push_back({"wav_16k_8kbps_crc", controls(0, 1, 14, 0, 0x01), velk_test::make_wav(velk_test::music_like(2000, 2, 16000, 5), 2, 16000)});
  s.push_back({"aiff_48k_vbr_tag", [] {
                 run_controls c = controls(0, 0, 0, 0x80 | 2);
                 c.input = 0x04;
                 return c;
               }(),
               velk_test::make_aiff(velk_test::music_like(2500, 2, 48000, 6), 2, 48000)});
  s.push_back({"aifc_sowt_32k_mono", controls(5, 0, 0, 0, 0x01), velk_test::make_aifc(velk_test::sine(2000, 1, 32000, 1000, 0.7), 1, 32000, "sowt")});
  s.push_back({"wav_phone_preset", controls(0, 1 << 3), velk_test::make_wav(music, 2, 44100)});
  s.push_back({"wav_studio_preset_vbr", controls(0, 7 << 3, 9, 0x80 | 0x30), velk_test::make_wav(music, 2, 44100)});
  s.push_back({"wav_filters_downmix", [] {
                 run_controls c = controls(6);
                 c.lowpass = 80;
                 c.highpass = 10;
                 c.widths = 0x24;
                 return c;
               }(),
               velk_test::make_wav(music, 2, 44100)});

  // Headerless samples: given with -r at tiny and odd rates, and recognised as such.
  run_controls raw_1hz = controls(0, 0, 0, 0, 0x04);
  raw_1hz.input = 0x01;
  raw_1hz.raw_rate = 12;  // 1 Hz
  s.push_back({"raw_1hz", raw_1hz, bytes_of(velk_test::sine(4, 2, 1000, 100, 0.5))});
  run_controls raw_1k = controls(0, 6, 13);
  raw_1k.input = 0x01;
  raw_1k.raw_rate = 15;  // 1 kHz
  raw_1k.out_buffer = 128;  // the smallest buffer a call may get
  s.push_back({"raw_1k_to_48k_small_buffer", raw_1k, bytes_of(velk_test::sine(200, 2, 1000, 100, 0.5))});
  // No samples at all, resampled: the flush alone makes the stream.
  run_controls raw_empty = controls(0, 6);
  raw_empty.input = 0x01;
  raw_empty.raw_rate = 14;  // 100 Hz
  s.push_back({"raw_empty_100hz_to_48k", raw_empty, ""});
  run_controls raw_odd = controls(5);
  raw_odd.raw_rate = 0x80 | 0x12;
  raw_odd.raw_rate_fine = 0x34;
  s.push_back({"raw_detected_odd_rate_mono", raw_odd, bytes_of(velk_test::music_like(2000, 1, 22050, 7))});
  run_controls raw_swapped = controls(3);
  raw_swapped.input = 0x03;
  raw_swapped.raw_rate = 3;  // 22.05 kHz
  s.push_back({"raw_swapped_ms", raw_swapped, bytes_of(velk_test::music_like(2000, 2, 22050, 8))});
  return s;
}

namespace {

// ---- MP3 streams ----

// A stream the encoder makes here from a generated sound file.
std::string encoded(const run_controls& c, const std::string& wav) {
  const std::string input = control_bytes(c) + wav;
  const fuzz_run::run_report r =
      run_sound_file(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  if (!r.ran || !r.problem.empty()) throw std::runtime_error("a seed stream could not be encoded: " + r.problem);
  return r.mp3;
}

std::vector<size_t> frame_offsets(const std::string& mp3) {
  std::vector<size_t> at;
  for (const velk_test::frame_fields& f : velk_test::walk_stream(mp3).frames) at.push_back(f.offset);
  return at;
}

std::string insert_at_frame(const std::string& mp3, size_t frame, const std::string& bytes) {
  const std::vector<size_t> at = frame_offsets(mp3);
  const size_t pos = frame < at.size() ? at[frame] : mp3.size();
  return mp3.substr(0, pos) + bytes + mp3.substr(pos);
}

std::string junk(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // No 0xFF bytes: the junk holds no frame sync of its own.
  for (char& b : s) b = static_cast<char>(rng() % 255);
  return s;
}

std::string id3v2_tag() {
  std::string body(300, '\0');
  for (size_t i = 0; i < body.size(); i += 3) body[i] = '\xFF', body[i + 1] = '\xFB';
  return std::string("ID3\x03\0\0\0\0\x02\x2C", 10) + body;
}

// ---- Streams of the test-side frame writer, for the damage the chain of frames mends ----

// Frames of one version, rate and mode whose bitrate cycles through `bitrates`, padded as an
// encoder pads them, with main data that borrow from the reservoir and lend to it.
struct written_stream {
  std::string bytes;
  std::vector<size_t> at;  // of every frame
  size_t frame_end(size_t k) const { return k + 1 < at.size() ? at[k + 1] : bytes.size(); }
};

struct stream_shape {
  int version, rate_code, mode;
  std::vector<int> bitrates;
  int crc;
  int min_pairs, max_pairs;  // big-value pairs of a granule at the first bitrate
};

constexpr int kWrittenFrames = 12;

written_stream written(const stream_shape& s, uint32_t seed, int count = kWrittenFrames) {
  std::mt19937 rng(seed);
  std::vector<velk_test::frame_spec> frames;
  long remainder = 0;
  const auto kbps_of = [&](int index) { return static_cast<long>(kbps_table[s.version == 1 ? 1 : 0][2][index]); };
  for (int k = 0; k < count; ++k) {
    velk_test::frame_spec f;
    f.version = s.version;
    f.rate_code = s.rate_code;
    f.mode = s.mode;
    f.mode_extension = s.mode == 1 ? 2 : 0;
    f.crc = s.crc;
    f.bitrate_index = s.bitrates[static_cast<size_t>(k) % s.bitrates.size()];
    velk_test::set_encoder_padding(&f, &remainder);
    const long drawn = s.min_pairs + static_cast<long>(rng() % static_cast<uint32_t>(s.max_pairs - s.min_pairs + 1));
    velk_test::fill_random_granules(&f, &rng, static_cast<int>(drawn * kbps_of(f.bitrate_index) / kbps_of(s.bitrates.front())));
    frames.push_back(f);
  }
  written_stream out;
  out.bytes = velk_test::write_stream(frames);
  size_t at = 0;
  for (const velk_test::frame_spec& f : frames) {
    out.at.push_back(at);
    at += static_cast<size_t>(f.frame_bytes());
  }
  return out;
}

// 44.1 kHz joint stereo at 128 kbit/s; the same at six bitrates; 22.05 kHz MPEG-2 at 64.
const stream_shape kCbrShape{1, 0, 1, {9}, 0, 70, 120};
const stream_shape kVbrShape{1, 0, 1, {9, 11, 13, 10, 14, 12}, 0, 80, 150};
const stream_shape kCrcShape{1, 0, 1, {9}, 1, 60, 110};
const stream_shape kMpeg2Shape{2, 0, 1, {8}, 0, 50, 110};

// The header byte of the bitrate index (high nibble), the sample rate and the padding bit.
constexpr size_t kBitrateByte = 2;
constexpr char kPaddingBit = 0x02;

std::string with_byte_flipped(const written_stream& w, size_t frame, size_t byte, char bits) {
  std::string b = w.bytes;
  b[w.at[frame] + byte] = static_cast<char>(b[w.at[frame] + byte] ^ bits);
  return b;
}

std::string with_zeros(const std::string& bytes, size_t from, size_t to) {
  std::string b = bytes;
  std::fill(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to), '\0');
  return b;
}

std::string inserted(const written_stream& w, size_t frame, const std::string& bytes) {
  return w.bytes.substr(0, w.at[frame]) + bytes + w.bytes.substr(w.at[frame]);
}

// A frame of the stream's first frame's header that carries a Xing header: empty side
// information, "Xing", the flags, the frame count and the byte count.
std::string xing_frame(const written_stream& w, uint32_t frames, uint32_t bytes) {
  std::string x = w.bytes.substr(0, 4);
  x.resize(w.frame_end(0), '\0');
  std::string fields = "Xing";
  for (uint32_t v : {3u, frames, bytes}) {
    for (int shift = 24; shift >= 0; shift -= 8) fields += static_cast<char>((v >> shift) & 0xFF);
  }
  constexpr size_t kStereoSideInfo = 32;
  x.replace(4 + kStereoSideInfo, fields.size(), fields);
  return x;
}

// An APE tag with a header, two items and its footer.
std::string ape_tag() {
  const auto item = [](const std::string& key, const std::string& value) {
    return velk_test::le32(static_cast<uint32_t>(value.size())) + velk_test::le32(0) + key + '\0' + value;
  };
  const std::string items = item("Title", "sync \xFF\xFB\x90\x64 inside") + item("Artist", "velk seeds");
  const uint32_t size = static_cast<uint32_t>(items.size() + 32);
  const auto frame = [&](bool header) {
    return "APETAGEX" + velk_test::le32(2000) + velk_test::le32(size) + velk_test::le32(2) +
           velk_test::le32(1u << 31 | (header ? 1u << 29 : 0u)) + std::string(8, '\0');
  };
  return frame(true) + items + frame(false);
}

const std::string kId3v1 = "TAG" + std::string(125, 'v');

// Lyrics3 v2: one field, its size from "LYRICSBEGIN" on in six digits, "LYRICS200".
std::string lyrics3v2_tag() {
  const std::string text = "la \xFF\xFB\x90\x64 la";
  char length[6];
  std::snprintf(length, sizeof length, "%05zu", text.size());
  const std::string body = "LYRICSBEGIN" "IND00002" "10" "LYR" + std::string(length) + text;
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  return body + size + "LYRICS200";
}

// An ID3v2.3 tag with one text frame whose size field claims `claimed` bytes behind its
// header, whatever it holds.
std::string id3v2_claiming(uint32_t claimed) {
  const std::string text = std::string(1, '\0') + "velk seed";
  std::string frame = "TIT2" + std::string(3, '\0') + static_cast<char>(text.size()) + std::string(2, '\0') + text;
  std::string h = "ID3\x03";
  h += '\0';
  h += '\0';
  for (int shift = 21; shift >= 0; shift -= 7) h += static_cast<char>((claimed >> shift) & 0x7F);
  return h + frame;
}

}  // namespace

std::vector<fuzz_seed> mp3_seeds() {
  std::vector<fuzz_seed> s;
  const std::string music = velk_test::make_wav(velk_test::music_like(6000, 2, 44100, 11), 2, 44100);
  const std::string cbr = encoded(controls(), music);
  const std::string cbr_crc = encoded(controls(0, 0, 0, 0, 0x01), music);
  const std::string vbr = encoded(controls(0, 0, 0, 0x80 | 3), music);
  const std::string low = encoded(controls(5, 1, 14), velk_test::make_wav(velk_test::music_like(4000, 1, 16000, 12), 1, 16000));
  const std::string mpeg2 = encoded(controls(0, 3, 5), velk_test::make_wav(velk_test::music_like(4000, 2, 24000, 13), 2, 24000));

  s.push_back({"cbr_44k", controls(), cbr});
  s.push_back({"cbr_crc_resample_48_downmix", controls(6, 6), cbr_crc});
  s.push_back({"vbr_xing_to_vbr", controls(0, 0, 0, 0x80 | 5), vbr});
  s.push_back({"mpeg2_8kbps_mono", controls(), low});
  s.push_back({"mpeg2_24k_to_44k", controls(0, 5, 9), mpeg2});
  s.push_back({"junk_after_frame_3", controls(), insert_at_frame(cbr, 3, junk(100, 1))});
  s.push_back({"zeros_after_frame_5", controls(), insert_at_frame(cbr, 5, std::string(200, '\0'))});
  std::string flipped = cbr;
  for (size_t i = flipped.size() / 3; i < flipped.size(); i += 997) flipped[i] = static_cast<char>(flipped[i] ^ 0x24);
  s.push_back({"bit_flips", controls(), flipped});
  s.push_back({"cut_inside_a_frame", controls(), cbr.substr(0, cbr.size() - 150)});
  s.push_back({"id3v2_and_id3v1", controls(), id3v2_tag() + cbr + "TAG" + std::string(125, 'x')});
  s.push_back({"spliced", controls(), cbr.substr(0, cbr.size() / 2) + cbr_crc.substr(cbr_crc.size() / 3)});
  const std::vector<size_t> at = frame_offsets(cbr);
  s.push_back({"repeated_frame", controls(), insert_at_frame(cbr, 4, cbr.substr(at[2], at[3] - at[2]))});
  s.push_back({"other_rate_inside", controls(), insert_at_frame(cbr, 3, mpeg2.substr(0, 600))});
  // Long runs of junk: the search reads the window again before it finds the next frame.
  s.push_back({"junk_before_the_first_frame", controls(), junk(20000, 2) + low});
  s.push_back({"long_gap", controls(), insert_at_frame(low, 10, junk(18000, 3))});
  // Frames the encoder never writes: MPEG-2.5, intensity stereo, mixed blocks, a change to mono.
  s.push_back({"mpeg25_8k_short", controls(), velk_test::hand_made_stream(25, 2, 3, 0, 2, 0, 6)});
  s.push_back({"mpeg1_is_mixed", controls(), velk_test::hand_made_stream(1, 2, 1, 3, 2, 1, 6)});
  s.push_back({"mpeg2_is_start", controls(0, 6), velk_test::hand_made_stream(2, 0, 1, 1, 1, 0, 6)});
  s.push_back({"stereo_then_mono", controls(), velk_test::hand_made_stream(1, 0, 0, 0, 0, 0, 4) + velk_test::hand_made_stream(1, 0, 3, 0, 3, 0, 4)});
  s.push_back({"mpeg2_8kbps_written", controls(), velk_test::hand_made_stream(2, 1, 3, 0, 0, 0, 30, 1)});
  s.push_back({"wav_as_mp3", controls(), music.substr(0, 3000)});
  // Damage that keeps the timeline: the first frame's side information refused, a padding
  // bit set in a header (the frame's place becomes silence), an APE header whose size
  // swallows the rest, and frames of another rate inside the stream.
  // Stereo MPEG-1 side information: 20 bits, then 33 bits of the first granule's first
  // channel before its window-switching flag (frame bit 85) and block type (86, 87).
  std::string first_refused = cbr;
  first_refused[10] = static_cast<char>((first_refused[10] | 0x04) & ~0x03);
  s.push_back({"first_frame_refused", controls(), first_refused});
  std::string padded = cbr;
  padded[at[6] + 2] = static_cast<char>(padded[at[6] + 2] ^ 0x02);
  s.push_back({"padding_bit_flipped", controls(), padded});
  s.push_back({"ape_header_of_huge_size", controls(),
               insert_at_frame(cbr, 5, std::string("APETAGEX\xD0\x07\0\0\xF0\xFF\xFF\x7F\0\0\0\0\0\0\0\xA0", 24) +
                                           std::string(8, '\0'))});
  const std::string at_48k = encoded(controls(0, 6), music);
  const std::vector<size_t> at_48k_frames = frame_offsets(at_48k);
  s.push_back({"frames_of_another_rate_inside", controls(),
               insert_at_frame(cbr, 6, at_48k.substr(at_48k_frames[2], at_48k_frames[6] - at_48k_frames[2]))});

  // The chain of frames: damaged headers mended or counted, lost runs, junk, foreign frames,
  // joined files, tags and Xing frames between frames, CRC checks, tag sizes that lie.
  const written_stream w_cbr = written(kCbrShape, 1);
  const written_stream w_vbr = written(kVbrShape, 1);
  const written_stream w_crc = written(kCrcShape, 3);
  const written_stream w_mpeg2 = written(kMpeg2Shape, 4);
  constexpr size_t kMiddle = 5;
  s.push_back({"written_cbr", controls(), w_cbr.bytes});
  s.push_back({"written_vbr_to_vbr", controls(0, 0, 0, 0x80 | 4), w_vbr.bytes});
  s.push_back({"mended_bitrate_bit", controls(), with_byte_flipped(w_cbr, kMiddle, kBitrateByte, 0x10)});
  s.push_back({"mended_padding_bit", controls(), with_byte_flipped(w_cbr, kMiddle, kBitrateByte, kPaddingBit)});
  s.push_back({"mended_vbr_bitrate_bit", controls(), with_byte_flipped(w_vbr, kMiddle, kBitrateByte, 0x20)});
  // 128 kbit/s read as 256: the header claims its own place and the next frame's.
  s.push_back({"bitrate_claims_twice", controls(), with_byte_flipped(w_cbr, kMiddle, kBitrateByte, 0x40)});
  s.push_back({"zeroed_header", controls(), with_zeros(w_cbr.bytes, w_cbr.at[kMiddle], w_cbr.at[kMiddle] + 4)});
  s.push_back({"zeros_over_cbr_frames", controls(),
               with_zeros(w_cbr.bytes, w_cbr.at[3] + 100, w_cbr.at[8] + 50)});
  s.push_back({"zeros_over_vbr_frames", controls(),
               with_zeros(w_vbr.bytes, w_vbr.at[3] + 100, w_vbr.at[8] + 50)});
  // 48 kHz, 128 kbit/s, joint stereo: a header of another stream that heads no frame.
  s.push_back({"junk_with_a_48k_header", controls(), inserted(w_cbr, kMiddle, std::string("\xFF\xFB\x94\x64\x12\x34\x56", 7))});
  s.push_back({"two_22k_frames_before_44k", controls(), w_mpeg2.bytes.substr(0, w_mpeg2.at[2]) + w_cbr.bytes});
  s.push_back({"four_22k_frames_before_44k", controls(), w_mpeg2.bytes.substr(0, w_mpeg2.at[4]) + w_cbr.bytes});
  s.push_back({"joined_with_id3v1", controls(), w_cbr.bytes + kId3v1 + w_vbr.bytes});
  s.push_back({"joined_with_id3v2", controls(), w_vbr.bytes + id3v2_tag() + w_cbr.bytes});
  s.push_back({"vbr_xing_mid_stream", controls(0, 0, 0, 0x80 | 2),
               inserted(w_vbr, 6, xing_frame(w_vbr, kWrittenFrames, static_cast<uint32_t>(w_vbr.bytes.size())))});
  // A Xing frame in front: lost runs of a variable bitrate are counted from its mean.
  s.push_back({"xing_vbr_with_a_lost_header", controls(),
               xing_frame(w_vbr, kWrittenFrames, static_cast<uint32_t>(w_vbr.bytes.size())) +
                   with_zeros(w_vbr.bytes, w_vbr.at[kMiddle], w_vbr.at[kMiddle] + 4)});
  s.push_back({"ape_tag_between_frames", controls(), inserted(w_cbr, kMiddle, ape_tag())});
  s.push_back({"lyrics3v2_before_id3v1", controls(), w_cbr.bytes + lyrics3v2_tag() + kId3v1});
  // The CRC follows the header.
  s.push_back({"crc_one_broken", controls(0, 0, 0, 0, 0x01), with_byte_flipped(w_crc, kMiddle, 5, 0x01)});
  std::string all_wrong = w_crc.bytes;
  for (size_t at : w_crc.at) all_wrong[at + 4] = static_cast<char>(all_wrong[at + 4] ^ 0x5A);
  s.push_back({"crc_all_wrong", controls(), all_wrong});
  const std::string tag = id3v2_claiming(0);
  const uint32_t tag_body = static_cast<uint32_t>(tag.size() - 10);
  s.push_back({"id3v2_size_past_the_end", controls(), id3v2_claiming(tag_body + static_cast<uint32_t>(w_cbr.bytes.size()) + 5000) + w_cbr.bytes});
  s.push_back({"id3v2_size_into_the_frames", controls(), id3v2_claiming(tag_body + static_cast<uint32_t>(w_cbr.at[3]) + 7) + w_cbr.bytes});
  return s;
}

}  // namespace fuzz_run
