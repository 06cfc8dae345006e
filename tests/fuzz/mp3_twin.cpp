#include "tests/fuzz/mp3_twin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include "input/mp3_input.h"
#include "layer3/frame_analysis_record.h"
#include "tests/decoder/frame_writer.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/mp3_warnings.h"

namespace mp3_twin {
namespace {

using velk_test::head_kind;
using velk_test::head_spec;
using velk_test::id3v2_tag;
using velk_test::shaped_stream;
using velk_test::stream_shape;
using velk_test::write_shaped_stream;

// A clean stream and where its audio frames are.
struct fixture {
  std::string name;
  std::string bytes;
  std::vector<size_t> frames;  // offsets of the audio frames
  bool variable = false;       // the bitrate varies
  bool table = false;          // an info frame with a table of contents heads it
  size_t lead = 0;             // bytes in front of the first audio frame (tags, an info frame)
  long long head_at = -1;      // where an info frame stands in front of the audio frames
  // Where each audio frame's own bytes end: its side information, or its main data where
  // they reach past it.
  std::vector<long long> own_ends;
  std::vector<long long> ends;  // where each audio frame ends
};

// The own ends of the frames of `f`, from their side information.
void find_own_ends(fixture* f) {
  for (size_t k = 0; k < f->frames.size(); ++k) {
    const size_t at = f->frames[k];
    const size_t end = k + 1 < f->frames.size() ? f->frames[k + 1] : f->bytes.size();
    const velk_test::stream_walk w = velk_test::walk_stream(f->bytes.substr(at, end - at));
    long long own = static_cast<long long>(at);
    f->ends.push_back(static_cast<long long>(w.frames.empty() ? end : at + static_cast<size_t>(w.frames[0].length)));
    if (!w.frames.empty()) {
      const velk_test::frame_fields& h = w.frames[0];
      int bits = 0;
      for (int g = 0; g < h.granules; ++g) {
        for (int c = 0; c < h.channels; ++c) bits += h.gr[g][c].part2_3_length;
      }
      const long long area = 4 + 2 * h.protection + h.side_info_bytes;
      own += area + std::max(0, (bits + 7) / 8 - h.main_data_begin);
    }
    f->own_ends.push_back(own);
  }
}

const stream_shape kCbr = {"CBR", 1, 0, 1, 2, {9}, 80, 130};
const stream_shape kVbr = {"VBR", 1, 0, 1, 2, {9, 11, 13, 10, 14, 12}, 80, 150};
const stream_shape kCbrCrc = {"CBR with CRC", 1, 0, 1, 2, {9}, 80, 130, true};
const stream_shape kVbrCrc = {"VBR with CRC", 1, 0, 1, 2, {9, 11, 13, 10, 14, 12}, 80, 150, true};
const stream_shape kMpeg2 = {"MPEG-2", 2, 0, 1, 2, {8}, 60, 130};
const stream_shape kMono = {"mono", 1, 0, 3, 0, {7, 9, 8}, 120, 200};
constexpr int kFixtureFrames = 24;

fixture plain(const stream_shape& s, bool variable, uint32_t seed = 1) {
  const shaped_stream w = write_shaped_stream(s, kFixtureFrames, seed);
  fixture f;
  f.name = s.name;
  f.bytes = w.bytes;
  f.frames = w.offsets;
  f.variable = variable;
  return f;
}

// `f` behind `prefix`.
fixture behind(const std::string& prefix, fixture f, const std::string& name) {
  f.name = name;
  f.bytes = prefix + f.bytes;
  for (size_t& at : f.frames) at += prefix.size();
  f.lead += prefix.size();
  return f;
}

std::string head_for(const fixture& s, const head_spec& info, int bitrate_index, bool crc) {
  return velk_test::head_frame_in_front(info, 1, bitrate_index, crc, s.frames, s.bytes.size());
}

const std::vector<fixture>& fixtures() {
  static const std::vector<fixture> all = [] {
    std::vector<fixture> f;
    const fixture cbr = plain(kCbr, false);
    const fixture vbr = plain(kVbr, true);
    const fixture vbr_crc = plain(kVbrCrc, true);
    f.push_back(cbr);
    f.push_back(vbr);
    f.push_back(plain(kCbrCrc, false));
    f.push_back(plain(kMpeg2, false));
    f.push_back(plain(kMono, true));
    const std::string tag = id3v2_tag("Twin", 120);
    fixture info = behind(tag + head_for(cbr, {head_kind::info, true, true}, 9, false), cbr, "ID3v2 + Info + CBR");
    info.head_at = static_cast<long long>(tag.size());
    f.push_back(info);
    fixture xing = behind(head_for(vbr, {head_kind::xing, true, true}, 5, false), vbr, "Xing + VBR");
    xing.table = true;
    xing.head_at = 0;
    f.push_back(xing);
    fixture vbri = behind(head_for(vbr_crc, {head_kind::vbri, true, false}, 9, false), vbr_crc, "VBRI + VBR with CRC");
    vbri.head_at = 0;
    f.push_back(vbri);
    // Two files joined, an ID3v1 tag between them.
    fixture joined = cbr;
    joined.name = "CBR + ID3v1 + CBR";
    const fixture second = plain(kCbr, false, 2);
    const size_t second_at = joined.bytes.size() + 128;
    joined.bytes += "TAG" + std::string(125, 'j') + second.bytes;
    for (size_t at : second.frames) joined.frames.push_back(second_at + at);
    f.push_back(joined);
    for (fixture& x : f) find_own_ends(&x);
    return f;
  }();
  return all;
}

// The damaged bytes, with the input offset every byte had in the clean stream (-1: put in).
struct damaged {
  std::string bytes;
  std::vector<long long> origin;
  // What the ops did to the count: original bytes cut out, and the tolerance they allow.
  long long cut_bytes = 0;
  double tolerance = 0;
  long long truncated_at = -1;  // original offset where the input was cut off
  long long put_in_bytes = 0;   // junk put in that zeros may join: then it reads as their frames
  bool zeroed = false;
  bool side_info_hit = false;   // the bytes behind a header changed: what a frame says of the reservoir
  bool head_touched = false;    // damage in an info frame: nothing then shows it held no audio
  long long first = -1;         // original offsets of the first and the last damaged byte
  long long last = -1;
};

void touch(damaged* d, long long original) {
  if (original < 0) return;
  d->first = d->first < 0 ? original : std::min(d->first, original);
  d->last = std::max(d->last, original);
}

// The original offset at or after current place `at` (the end of the stream when none).
long long original_at(const damaged& d, size_t at, long long clean_size) {
  for (size_t k = at; k < d.origin.size(); ++k) {
    if (d.origin[k] >= 0) return d.origin[k];
  }
  return clean_size;
}

// The mean frame length of the fixture.
double mean_bytes(const fixture& f) {
  return static_cast<double>(f.frames.back() - f.frames.front()) / static_cast<double>(f.frames.size() - 1);
}

// The shortest frame of the fixture: a hole's frames, estimated from frame lengths or a table
// of contents near it, are at most its length over this.
double shortest_bytes(const fixture& f) {
  long long shortest = std::numeric_limits<long long>::max();
  for (size_t k = 0; k < f.frames.size(); ++k) shortest = std::min(shortest, f.ends[k] - static_cast<long long>(f.frames[k]));
  return static_cast<double>(shortest);
}

// Header, CRC and the longest side information.
constexpr long long kSideInfoEnd = 4 + 2 + 32;

damaged apply(const fixture& fx, const uint8_t* data, size_t size) {
  const auto in_head = [&](long long original) {
    return fx.head_at >= 0 && original >= fx.head_at && original < static_cast<long long>(fx.frames.front());
  };
  damaged d;
  d.bytes = fx.bytes;
  d.origin.resize(d.bytes.size());
  for (size_t k = 0; k < d.origin.size(); ++k) d.origin[k] = static_cast<long long>(k);
  // Frames whose header was damaged and frames that bytes were put into: both in one frame
  // leave nothing of it to know it by where no frame stands behind it.
  std::vector<bool> header_hit(fx.frames.size(), false);
  std::vector<bool> put_into(fx.frames.size(), false);
  const double mean = mean_bytes(fx);
  const long long clean_size = static_cast<long long>(fx.bytes.size());
  for (size_t op = 0; op < kMostOps && (op + 1) * kOpBytes <= size; ++op) {
    const uint8_t* b = data + op * kOpBytes;
    const damage_op o{b[0], static_cast<uint16_t>(b[1] << 8 | b[2]), static_cast<uint16_t>(b[3] << 8 | b[4]), b[5]};
    const size_t n = d.bytes.size();
    if (n == 0) break;
    const size_t at = static_cast<size_t>((static_cast<uint64_t>(o.place) * n) >> 16);
    switch (o.kind % 9) {
      case 0:    // zeros over a range
      case 7: {  // zeros from the start
        const size_t from = o.kind % 9 == 7 ? 0 : at;
        const size_t len = std::min<size_t>(1 + o.length * 2u, n - from);
        d.zeroed = true;
        size_t put_in = 0;  // bytes put in before, zeros now: as zeros put in, a hole to the rule
        for (size_t k = from; k < from + len; ++k) {
          touch(&d, d.origin[k]);
          put_in += d.origin[k] < 0 ? 1 : 0;
          d.bytes[k] = '\0';
        }
        if (put_in > 0) d.tolerance += 1 + static_cast<double>(put_in) / mean;
        // Zeros over frames count them as the stream held them; over a variable bitrate, an
        // estimate. Zeros from the start may have taken tags whose length is unknown.
        d.tolerance += fx.variable ? 2 + 0.2 * static_cast<double>(len) / mean : 0;
        if (from == 0 && fx.lead > 0) d.tolerance += 1 + static_cast<double>(fx.lead) / mean;
        // Zeros over bytes between frames (a tag between joined files) hold no whole frames.
        for (size_t k = 0; k + 1 < fx.frames.size(); ++k) {
          const long long gap_from = fx.ends[k], gap_to = static_cast<long long>(fx.frames[k + 1]);
          if (gap_to > gap_from && d.origin[from] < gap_to && d.origin[from + len - 1] >= gap_from) {
            d.tolerance += 1 + static_cast<double>(gap_to - gap_from) / mean;
          }
        }
        // Zeros from right where a frame starts to the end are padding as much as a hole.
        const bool at_frame = std::find(fx.frames.begin(), fx.frames.end(), static_cast<size_t>(std::max(
                                  d.origin[from], 0LL))) != fx.frames.end();
        if (from + len == n && at_frame) d.tolerance += 1 + static_cast<double>(len) / mean;
        // So are zeros from about where a frame's own bytes end (its last ones may be zero):
        // they are the stuffing of a last frame and padding behind it as much as a hole.
        size_t run_from = from;  // the zeros may begin in front, where the stream held zeros
        while (run_from > 0 && d.bytes[run_from - 1] == '\0') --run_from;
        const long long original = d.origin[run_from];
        const bool at_own_end = std::any_of(fx.own_ends.begin(), fx.own_ends.end(), [&](long long own) {
          return original >= 0 && original <= own && original + 16 >= own;
        });
        // And zeros from inside bytes that are no frame (a tag between joined files): nothing
        // tells them from junk and padding behind the stream.
        bool in_frame = false;
        for (size_t k = 0; k < fx.frames.size(); ++k) {
          in_frame = in_frame || (original >= static_cast<long long>(fx.frames[k]) && original < fx.ends[k]);
        }
        if (from + len == n && (at_own_end || !in_frame)) d.tolerance += 1 + static_cast<double>(len) / mean;
        break;
      }
      case 1: {  // a header bit of a frame
        const size_t frame = o.place % fx.frames.size();
        const auto it = std::find(d.origin.begin(), d.origin.end(), static_cast<long long>(fx.frames[frame]));
        if (it == d.origin.end()) break;
        const size_t k = static_cast<size_t>(it - d.origin.begin());
        const int bit = o.value % 26 == 23 ? 22 : o.value % 26;
        if (k + 4 > n) break;
        d.bytes[k + static_cast<size_t>(bit / 8)] ^= static_cast<char>(0x80 >> (bit % 8));
        header_hit[frame] = true;
        touch(&d, d.origin[k + static_cast<size_t>(bit / 8)]);
        break;
      }
      case 2: {  // a cut
        const size_t len = std::min<size_t>(1 + o.length % 2000, n - at);
        for (size_t k = at; k < at + len; ++k) {
          touch(&d, d.origin[k]);
          d.cut_bytes += d.origin[k] >= 0 ? 1 : 0;
        }
        if (at + len < n) touch(&d, d.origin[at + len]);
        d.bytes.erase(at, len);
        d.origin.erase(d.origin.begin() + static_cast<long>(at), d.origin.begin() + static_cast<long>(at + len));
        d.tolerance += fx.variable ? 1 + 0.2 * static_cast<double>(len) / mean : 1;
        break;
      }
      case 3:    // junk put in
      case 4:    // zeros put in
      case 8: {  // junk of whole frames put in
        size_t len = 1 + o.length % 3000;
        if (o.kind % 9 == 8) {
          const size_t frame = o.place % fx.frames.size();
          const size_t frames = 1 + o.length % 12;
          const size_t end = frame + frames < fx.frames.size() ? fx.frames[frame + frames] : fx.bytes.size();
          len = end - fx.frames[frame] + (o.value & 1) - (o.value & 2 ? 1 : 0);
        }
        std::string in(len, '\0');
        if (o.kind % 9 != 4) {
          std::mt19937 rng(o.value);
          for (char& c : in) c = static_cast<char>(rng() & 0xFF);
        }
        const long long original = at < n ? d.origin[at] : -1;
        touch(&d, at < n ? d.origin[at] : clean_size - 1);
        if (at > 0) touch(&d, d.origin[at - 1]);
        d.bytes.insert(at, in);
        d.origin.insert(d.origin.begin() + static_cast<long>(at), len, -1);
        // Zeros put in are a hole to the rule: as many frames as they would have held. Bytes
        // put into a frame's header or side information garble what it says of the reservoir:
        // the next frame may seem to have lost its main data in them, frames lost there.
        bool in_side_info = false;
        for (size_t frame : fx.frames) {
          in_side_info = in_side_info || (original > static_cast<long long>(frame) &&
                                          original < static_cast<long long>(frame) + kSideInfoEnd);
        }
        for (size_t frame = 0; frame < fx.frames.size(); ++frame) {
          const long long end = frame + 1 < fx.frames.size() ? static_cast<long long>(fx.frames[frame + 1]) : clean_size;
          if (original > static_cast<long long>(fx.frames[frame]) && original < end) put_into[frame] = true;
        }
        d.zeroed = d.zeroed || o.kind % 9 == 4;
        // Bytes put into an info frame leave a header with bytes not its own: a frame, to the rule.
        d.head_touched = d.head_touched || (in_head(original) && original > fx.head_at);
        // A frame's length of bytes at either end of the stream, where no frame stands on
        // that side to gainsay it, may read as a frame whose header was lost.
        const bool at_an_end = original < 0 || original <= static_cast<long long>(fx.frames.front()) ||
                               original > static_cast<long long>(fx.frames.back());
        if (o.kind % 9 == 8 && at_an_end) d.tolerance += 1;
        if (o.kind % 9 == 4 || in_side_info) {
          d.tolerance += static_cast<double>(len) / (fx.variable ? shortest_bytes(fx) : mean) + 1;
        } else {
          d.put_in_bytes += static_cast<long long>(len);
        }
        break;
      }
      case 5: {  // the input cut off
        if (at == 0) break;
        const long long original = original_at(d, at, clean_size);
        d.truncated_at = d.truncated_at < 0 ? original : std::min(d.truncated_at, original);
        touch(&d, original);
        touch(&d, clean_size - 1);
        d.bytes.resize(at);
        d.origin.resize(at);
        d.tolerance += 1;
        break;
      }
      case 6: {  // the CRC bytes of a frame (side information, in a frame without CRC)
        const size_t frame = o.place % fx.frames.size();
        const auto it = std::find(d.origin.begin(), d.origin.end(), static_cast<long long>(fx.frames[frame]));
        if (it == d.origin.end()) break;
        const size_t k = static_cast<size_t>(it - d.origin.begin());
        if (k + 6 > n) break;
        d.bytes[k + 4] ^= static_cast<char>(o.value | 1);
        d.side_info_hit = true;
        d.bytes[k + 5] ^= static_cast<char>(o.length & 0xFF);
        touch(&d, d.origin[k + 4]);
        break;
      }
      default: break;
    }
  }
  std::vector<bool> kept(fx.bytes.size(), false);
  for (size_t k = 0; k < d.origin.size(); ++k) {
    if (d.origin[k] < 0) continue;
    kept[static_cast<size_t>(d.origin[k])] = true;
    d.head_touched = d.head_touched || (in_head(d.origin[k]) && d.bytes[k] != fx.bytes[static_cast<size_t>(d.origin[k])]);
  }
  for (long long at = fx.head_at; in_head(at) && !d.head_touched; ++at) d.head_touched = !kept[static_cast<size_t>(at)];
  if (d.head_touched) d.tolerance += 2;
  for (size_t frame = 0; frame < fx.frames.size(); ++frame) d.tolerance += header_hit[frame] && put_into[frame] ? 1 : 0;
  // Junk next to a hole of zeros is read with it, as frames the hole held; junk behind a frame
  // whose side information claims main data further back than there are may be frames lost.
  if (d.zeroed || d.side_info_hit) d.tolerance += static_cast<double>(d.put_in_bytes) / mean + (d.put_in_bytes > 0 ? 1 : 0);
  return d;
}

// A run of the MP3-input glue: every frame pulled, each frame's samples, the offset the
// analyzer's record names for a frame given as silence (-1 for none), and what it printed.
struct glue_result {
  bool opened = false;
  std::vector<std::vector<int16_t>> frames;
  std::vector<long long> marks;
  std::string said;
};

struct records {
  mp3_input_state input;
  frame_analysis analysis;
  pcm_frame_buffer pcm;
};

constexpr int kMostFrames = 1 << 16;

glue_result run_glue(const std::string& bytes) {
  static const auto r = std::make_unique<records>();
  glue_result out;
  char* text = nullptr;
  size_t text_size = 0;
  FILE* said = open_memstream(&text, &text_size);
  FILE* const saved = stderr;
  if (said != nullptr) stderr = said;
  FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (file != nullptr && !bytes.empty()) {
    r->input = mp3_input_state{};
    int channels = 0, rate = 0, kbps = 0;
    uint32_t samples = 0;
    out.opened = input_mp3_open(&r->input, file, &channels, &rate, &kbps, &samples) == 0;
    if (out.opened) {
      r->input.observer = &r->analysis;
      for (int k = 0; k < kMostFrames; ++k) {
        r->analysis.damaged_input_offset = -1;
        const int n = input_pull_mp3_frame(&r->input, file, r->pcm, channels, false);
        if (n == 0) break;
        std::vector<int16_t> frame(r->pcm[0], r->pcm[0] + n);
        frame.insert(frame.end(), r->pcm[1], r->pcm[1] + n);
        out.frames.push_back(std::move(frame));
        out.marks.push_back(r->analysis.damaged_input_offset);
      }
    }
  }
  if (file != nullptr) std::fclose(file);
  stderr = saved;
  if (said != nullptr) std::fclose(said);
  if (text != nullptr) {
    out.said.assign(text, text_size);
    std::free(text);
  }
  return out;
}

const glue_result& twin_of(size_t fixture_index) {
  static std::map<size_t, glue_result> twins;
  auto it = twins.find(fixture_index);
  if (it == twins.end()) it = twins.emplace(fixture_index, run_glue(fixtures()[fixture_index].bytes)).first;
  return it->second;
}

// Whether frames [from, from + count) of the stream stand whole in the damaged bytes, one
// behind the other.
bool frames_stand(const fixture& fx, const damaged& d, size_t from, size_t count) {
  if (from + count > fx.frames.size()) return false;
  const auto it = std::find(d.origin.begin(), d.origin.end(), static_cast<long long>(fx.frames[from]));
  if (it == d.origin.end()) return false;
  size_t k = static_cast<size_t>(it - d.origin.begin());
  const size_t end = from + count < fx.frames.size() ? fx.frames[from + count] : fx.bytes.size();
  for (size_t original = fx.frames[from]; original < end; ++original, ++k) {
    if (k >= d.bytes.size() || d.origin[k] != static_cast<long long>(original) || d.bytes[k] != fx.bytes[original]) {
      return false;
    }
  }
  return true;
}

// Bytes behind the damage after which the frames decode as the twin's: the reservoir's reach
// and two of the longest frames, for the decoder's overlap and synthesis memory.
constexpr long long kSettleBytes = 511 + 2 * 1441;
// Frames a run of this many whole frames of the stream has for the input to open.
constexpr size_t kOpeningRun = 6;

}  // namespace

size_t fixture_count() { return fixtures().size(); }

std::string input_of(size_t fixture, const std::vector<damage_op>& ops) {
  std::string in(1, static_cast<char>(fixture));
  for (const damage_op& o : ops) {
    in += static_cast<char>(o.kind);
    in += static_cast<char>(o.place >> 8);
    in += static_cast<char>(o.place & 0xFF);
    in += static_cast<char>(o.length >> 8);
    in += static_cast<char>(o.length & 0xFF);
    in += static_cast<char>(o.value);
  }
  return in;
}

std::string check(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const size_t index = data[0] % fixtures().size();
  const fixture& fx = fixtures()[index];
  const damaged d = apply(fx, data + 1, size - 1);
  const glue_result& twin = twin_of(index);
  const glue_result r = run_glue(d.bytes);
  std::ostringstream problem;
  const std::string where = fx.name + ": ";

  bool whole_run = false;
  for (size_t k = 0; k + kOpeningRun <= fx.frames.size() && !whole_run; ++k)
    whole_run = frames_stand(fx, d, k, kOpeningRun);
  if (!r.opened) {
    if (whole_run) return where + "refused, though " + std::to_string(kOpeningRun) + " frames in a row stand whole";
    return "";
  }

  // The count.
  const double mean = mean_bytes(fx);
  long long removed = static_cast<long long>(std::llround(static_cast<double>(d.cut_bytes) / mean));
  if (d.truncated_at >= 0) {
    for (size_t at : fx.frames) removed += static_cast<long long>(at) >= d.truncated_at ? 1 : 0;
  }
  // Frames at the stream's start whose main data lie in front of it (a side information that
  // says so) give no samples, as a warning counts.
  long long dropped = 0;
  static const std::regex left_out("left out the first ([0-9]+) frame");
  std::smatch m;
  if (std::regex_search(r.said, m, left_out)) dropped = std::stoll(m[1]);
  const double expected = static_cast<double>(twin.frames.size()) - static_cast<double>(removed + dropped);
  const double got = static_cast<double>(r.frames.size());
  // Damaged frames in front of the first three that stand whole in a row may pass as leading
  // bytes that hold nothing of the stream, where the damage leaves nothing to count them by.
  size_t first_chain = 0;
  while (first_chain + 3 <= fx.frames.size() && !frames_stand(fx, d, first_chain, 3)) ++first_chain;
  const double leading = static_cast<double>(std::min(first_chain, fx.frames.size()));
  if (whole_run && (got - expected > d.tolerance + 1e-9 || expected - got > d.tolerance + leading + 1e-9)) {
    problem << where << "delivered " << r.frames.size() << " frames, the twin " << twin.frames.size() << " less "
            << removed << " cut out and " << dropped << " without a reservoir at the start, within " << d.tolerance;
    return problem.str() + "\n" + r.said;
  }

  // The frames in front of the damage decode as the twin's.
  size_t in_front = 0;
  while (dropped == 0 && in_front < fx.frames.size() && in_front < twin.frames.size()) {
    const size_t end = in_front + 1 < fx.frames.size() ? fx.frames[in_front + 1] : fx.bytes.size();
    if (d.first >= 0 && static_cast<long long>(end) > d.first) break;
    ++in_front;
  }
  for (size_t k = 0; k < in_front; ++k) {
    if (k >= r.frames.size() || r.frames[k] != twin.frames[k]) {
      problem << where << "frame " << k << " in front of the damage (from byte " << d.first
              << " of the clean stream) differs from the twin's";
      return problem.str() + "\n" + r.said;
    }
  }

  // Those well behind it too, counted from the end.
  if (d.truncated_at < 0 && d.last >= 0) {
    size_t behind = 0;
    while (behind < fx.frames.size() && behind < twin.frames.size() &&
           static_cast<long long>(fx.frames[fx.frames.size() - 1 - behind]) >= d.last + kSettleBytes) {
      ++behind;
    }
    for (size_t k = 1; k <= behind && k <= r.frames.size(); ++k) {
      if (r.frames[r.frames.size() - k] != twin.frames[twin.frames.size() - k]) {
        problem << where << "frame " << k << " from the end, behind the damage (to byte " << d.last
                << " of the clean stream), differs from the twin's";
        return problem.str() + "\n" + r.said;
      }
    }
  }

  // Every frame given as silence is counted in a warning that names its offset.
  std::map<long long, int> warned;
  for (const auto& w : velk_test::damage_warnings(r.said)) warned[w.first] = w.second.frames;
  std::map<long long, int> marked;
  for (long long at : r.marks) {
    if (at >= 0) ++marked[at];
  }
  for (const auto& m : marked) {
    const auto w = warned.find(m.first);
    if (w == warned.end()) {
      problem << where << m.second << " frame(s) given as silence for damage at byte offset " << m.first
              << ", which no warning names";
      return problem.str() + "\n" + r.said;
    }
    if (w->second != m.second) {
      problem << where << "the warning at byte offset " << m.first << " counts " << w->second
              << " frame(s) of silence, " << m.second << " were given";
      return problem.str() + "\n" + r.said;
    }
  }
  for (const auto& w : warned) {
    if (w.second > 0 && marked.find(w.first) == marked.end()) {
      problem << where << "the warning at byte offset " << w.first << " counts " << w.second
              << " frame(s) of silence, none were given";
      return problem.str() + "\n" + r.said;
    }
  }
  return "";
}

}  // namespace mp3_twin
