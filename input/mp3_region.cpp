// The cut of damaged bytes into frames, runs of lost frames and junk: a shortest-path search
// over the places where a frame can start (the recorded candidates and where their frames
// would end), costed by the damage each explanation asks for.
#include "input/mp3_region.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "input/mp3_frame_checks.h"

namespace {

constexpr uint32_t kProtectionBit = 1u << 16;
// Sync, version, layer and sample-rate bits (what stays through a stream) and protection.
constexpr uint32_t kNearMask = 0xFFFE0C00u | kProtectionBit;
// Bits whose damage a header can show and the chain can set back: sync, version, layer,
// protection, bitrate, sample rate, padding, and the mode (a channel count that disagrees).
constexpr uint32_t kSettableBits = 0xFFFFFE00u | 0x000000C0u;
// Of those, the ones that decide a frame's length or whether it decodes at all: a frame
// whose chain proves its length may be decoded with such a bit set back. A protection or
// mode bit leaves the length as it is, so the chain proves nothing about it.
constexpr uint32_t kLengthBits = 0xFFFE0000u | 0x0000FE00u;

// Damage events an explanation asks for: a header damaged in one bit, a run of frames whose
// headers are lost (counted exactly from the stream's one length or one frame's length, or
// estimated from the mean length where zeros or the run's length say frames were lost),
// junk (inserted bytes are rarer than a flipped bit). A frame as it stands or a set-back
// header whose bitrate a constant-bitrate stream does not have is two events more, and
// every header a segment passes over from which a chain of headers reaches exactly where
// the stream goes on is one more: such a header is more likely a frame's than not.
constexpr int kDamagedHeaderEvents = 1;
// A header as it stands right where the chain puts the next frame, whose frame the bytes
// cut short (bytes lost out of it): one frame, given as silence.
constexpr int kCutFrameEvents = 1;
constexpr int kLostRunEvents = 1;
// A frame whose header stands where the chain puts a frame, with bytes not its own in it or
// behind it, and junk that starts with such a header.
constexpr int kInterruptedFrameEvents = 2;
constexpr int kFrameAsJunkEvents = 1;
// Leading bytes passed over with zeros among them.
constexpr int kHolePassedEvents = 1;
// Junk over a place under zeros where the constant-bitrate chain puts a frame.
constexpr int kZeroedPlaceAsJunkEvents = 2;
constexpr int kJunkEvents = 2;
constexpr int kOddBitrateEvents = 2;
constexpr int kOddFrameEvents = 2;
// A reading whose frame is too short for the main data its side information claims.
constexpr int kOverfullEvents = 2;
// A header set back to a longer frame whose header, as it stands, ends right where zeros
// over a lost header begin: the header as it stands is more likely the frame's.
constexpr int kLostHeaderPassedEvents = 1;
// A reading after which, in a stream that packs its main data, the next frame's main data
// would not begin where this frame's spare bytes do.
constexpr int kBrokenRunEvents = 3;
// A headerless run in a variable-bitrate stream is counted from the mean length when it is
// at least this many mean frames long, or this many and starts in lost bytes (zeros); a
// shorter one counts as one frame only where a header was zeroed and one frame's length fits.
constexpr double kLongRunFrames = 8.0;
constexpr double kShortestEstimatedRun = 1.5;
// Zero bytes at the end of a frame in front of a header that was zeroed.
constexpr long long kZerosInFrontOfHeader = 16;
// Candidates beyond this many in one region are random bytes, not frames.
constexpr size_t kMaxCandidates = 128;

int channels_of(uint32_t h) { return ((h >> 6) & 3u) == 3u ? 1 : 2; }
// 9 bits of main_data_begin in MPEG-1, 8 in MPEG-2 and 2.5.
int largest_main_data_begin(uint32_t h) { return ((h >> 19) & 3u) == 3u ? 511 : 255; }

struct cost {
  int events = 0;
  int decoded = 0;        // frames decoded
  int silent = 0;         // frames given as silence
  int lost = 0;           // of those, frames counted without a header of their own
  long long junk = 0;     // bytes of junk

  bool better_than(const cost& o) const {
    if (events != o.events) return events < o.events;
    if (decoded != o.decoded) return decoded > o.decoded;
    if (silent != o.silent) return silent < o.silent;
    if (lost != o.lost) return lost < o.lost;
    return junk < o.junk;
  }
  cost plus(const cost& o) const {
    return {events + o.events, decoded + o.decoded, silent + o.silent, lost + o.lost, junk + o.junk};
  }
};

// One reading of a candidate's header: the length of the frame it heads.
struct reading {
  int length;
  uint32_t header;
  bool as_is;
  bool odd_bitrate;
  bool overfull;
  int next_begin;    // the next frame's main_data_begin, main data packed back to back
  int spare_bytes;   // main-data bytes behind its own main data
  bool mendable;
  int area_start;    // where its main-data area starts, from the frame's start
};

class region_search {
 public:
  region_search(long long from, long long to, const std::vector<mp3_region_candidate>& candidates,
                const std::vector<mp3_zero_run>& zeros, const mp3_region_facts& facts)
      : from_(from), to_(to), zeros_(zeros), facts_(facts) {
    const int lsf = ((facts.stream >> 19) & 1u) ? 0 : 1;
    const int version_bits = static_cast<int>((facts.stream >> 19) & 3u);
    const int rate_bits = static_cast<int>((facts.stream >> 10) & 3u);
    const int rate_index = version_bits == 0 ? rate_bits + 6 : rate_bits + 3 * lsf;
    const int kbps = dec_kbps_table[lsf][2][facts.bitrate_index];
    numerator_ = 144000LL * kbps;
    denominator_ = static_cast<long long>(dec_sample_rates[rate_index]) << lsf;
    for (int b = 1; b < 15; ++b) {
      for (int pad = 0; pad < 2; ++pad) single_lengths_.push_back(dec_layer3_frame_bytes(lsf, rate_index, b, pad));
    }
    build_nodes(candidates);
  }

  void solve(std::vector<mp3_segment>* out) {
    const size_t n = nodes_.size();
    build_chains();
    judge_zero_runs();
    best_.assign(n, choice{});
    best_[n - 1].reachable = true;
    for (size_t i = n - 1; i-- > 0;) relax_from(i);
    // Junk (or passed bytes) reaches the end from every node.
    assert(best_[0].reachable);
    std::vector<size_t> path;
    for (size_t i = 0; i + 1 < n; i = best_[i].next) path.push_back(i);
    path.push_back(n - 1);
    skip_inserted(path);
    const size_t first = out->size();
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      const choice& c = best_[path[k]];
      out->push_back({c.kind, nodes_[path[k]].at, nodes_[path[k + 1]].at - nodes_[path[k]].at, c.frames, c.header,
                      c.mendable});
    }
    // A damaged header is set back only where frames decoded as they stand, or the bounds of
    // the bytes, hold it on both sides: behind it a header as it stands, whole or cut short.
    for (size_t k = first; k < out->size(); ++k) {
      mp3_segment& s = (*out)[k];
      if (s.kind != MP3_SEGMENT_DAMAGED || !s.mendable) continue;
      const bool before_ok = k == first || (*out)[k - 1].kind == MP3_SEGMENT_FRAME;
      const bool after_ok = k + 1 == out->size() || proves_place((*out)[k + 1].kind);
      s.mendable = before_ok && after_ok;
    }
  }

 private:
  static bool proves_place(int kind) { return kind == MP3_SEGMENT_FRAME || kind == MP3_SEGMENT_CUT; }

  // Runs of lost frames and junk on the path behind which the next frame begins its main
  // data where the frame in front of them left off were put between the frames: one run of
  // junk. Not where that place tells nothing: the most a main_data_begin can say (a full
  // reservoir), or where the frame in front began its own (a reservoir that stays put); nor
  // over zeros (a hole, not an insertion).
  void skip_inserted(std::vector<size_t>& path) {
    const auto lost_or_junk = [&](size_t k) {
      return best_[path[k]].kind == MP3_SEGMENT_LOST || best_[path[k]].kind == MP3_SEGMENT_JUNK;
    };
    const auto telling = [&](int next_begin, int own_begin) {
      return next_begin > 0 && next_begin < largest_main_data_begin(facts_.stream) && next_begin != own_begin;
    };
    int before_next = facts_.leading || !telling(facts_.before_next_begin, facts_.before_main_data_begin)
                          ? -1
                          : facts_.before_next_begin;
    for (size_t k = 0; k + 1 < path.size();) {
      if (!lost_or_junk(k)) {
        const choice& c = best_[path[k]];
        const bool framed = c.kind == MP3_SEGMENT_FRAME || c.kind == MP3_SEGMENT_DAMAGED;
        before_next = framed && telling(c.next_begin, nodes_[path[k]].main_data_begin) ? c.next_begin : -1;
        ++k;
        continue;
      }
      size_t e = k;
      while (e + 1 < path.size() && lost_or_junk(e)) ++e;
      const size_t behind = path[e];
      const int after_begin = e + 1 == path.size()                       ? facts_.after_main_data_begin
                              : best_[behind].kind == MP3_SEGMENT_FRAME ? nodes_[behind].main_data_begin
                                                                        : -1;
      const bool inserted =
          before_next > 0 && after_begin == before_next && !any_zero(nodes_[path[k]].at, nodes_[behind].at);
      if (inserted && e > k + 1) {
        path.erase(path.begin() + static_cast<long>(k) + 1, path.begin() + static_cast<long>(e));
        e = k + 1;
      }
      if (inserted) {
        choice& c = best_[path[k]];
        c.kind = MP3_SEGMENT_JUNK;
        c.frames = 0;
        c.header = 0;
        c.next = behind;
      }
      before_next = -1;
      k = e;
    }
  }

  bool any_zero(long long from, long long to) const {
    for (const mp3_zero_run& z : zeros_) {
      if (z.from < to && z.to > from) return true;
    }
    return false;
  }

  struct node {
    long long at;
    int candidate = -1;  // index into readings_ lists
    bool header_place = false;  // a candidate stands here: a frame may start
    int main_data_begin = -1;   // of the frame its first reading heads
    // Where the constant-bitrate chain from the frame behind the bytes puts a frame, under
    // zeros: the first such place of a run of zeros, whose header the zeros took.
    bool zeroed_frame_place = false;
  };
  struct choice {
    bool reachable = false;
    cost total;
    size_t next = 0;
    int kind = 0;
    int frames = 0;
    uint32_t header = 0;
    bool mendable = false;
    bool side_info_sure = false;  // a frame whose side information can be believed
    int next_begin = -1;          // a frame's: where the next frame's main data begin
  };

  bool style_fits(uint32_t h) const {
    const bool before = facts_.before != 0 && mp3_same_style(h, facts_.before);
    const bool after = facts_.after != 0 && mp3_same_style(h, facts_.after);
    return before || after || (facts_.before == 0 && facts_.after == 0);
  }

  bool odd_bitrate(uint32_t h) const { return facts_.one_bitrate && mp3_bitrate_index(h) != facts_.bitrate_index; }

  std::vector<reading> readings_of(const mp3_region_candidate& c) const {
    const uint32_t word = c.word;
    std::vector<reading> r;
    const auto add = [&](uint32_t h, bool as_is, bool mendable) {
      const int length = mp3_stream_frame_bytes(h, facts_.stream);
      if (length == 0 || !style_fits(h)) return;
      for (const reading& x : r) {
        if (x.length == length && x.as_is == as_is) return;
      }
      uint8_t head[kMp3RegionHeadBytes];
      std::copy(c.head, c.head + kMp3RegionHeadBytes, head);
      for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(h >> (24 - 8 * i));
      // The side information is all in `head`; the frame's main-data area runs on past it.
      const mp3_main_data m = mp3_frame_main_data(head, std::min(length, kMp3RegionHeadBytes));
      const int spare = m.spare_bytes + std::max(0, length - kMp3RegionHeadBytes);
      r.push_back({length, h, as_is, odd_bitrate(h), spare < 0, std::min(spare, largest_main_data_begin(h)), spare,
                   mendable, m.area_start});
    };
    add(word, true, false);
    for (int bit = 0; bit < 32; ++bit) {
      const uint32_t mask = 1u << bit;
      if (!(kSettableBits & mask)) continue;
      add(word ^ mask, false, (kLengthBits & mask) != 0);
    }
    return r;
  }

  void build_nodes(const std::vector<mp3_region_candidate>& candidates) {
    nodes_.push_back({from_});
    nodes_.push_back({to_});
    size_t used = 0;
    for (const mp3_region_candidate& c : candidates) {
      if (c.at < from_ || c.at >= to_) continue;
      if (used++ == kMaxCandidates) break;
      std::vector<reading> r = readings_of(c);
      if (r.empty()) continue;
      node n{c.at};
      n.candidate = static_cast<int>(readings_.size());
      n.header_place = true;
      uint8_t head[kMp3RegionHeadBytes];
      std::copy(c.head, c.head + kMp3RegionHeadBytes, head);
      for (int b = 0; b < 4; ++b) head[b] = static_cast<uint8_t>(r.front().header >> (24 - 8 * b));
      n.main_data_begin = mp3_frame_main_data(head, kMp3RegionHeadBytes).main_data_begin;
      nodes_.push_back(n);
      for (const reading& x : r) {
        if (c.at + x.length < to_) nodes_.push_back({c.at + x.length});
      }
      readings_.push_back(std::move(r));
    }
    add_zeroed_frame_places();
    // In order, one node per place; a candidate's node keeps its readings.
    std::stable_sort(nodes_.begin(), nodes_.end(), [](const node& a, const node& b) {
      if (a.at != b.at) return a.at < b.at;
      return a.header_place && !b.header_place;
    });
    std::vector<node> unique;
    for (const node& n : nodes_) {
      if (unique.empty() || unique.back().at != n.at) {
        unique.push_back(n);
      } else {
        const bool zeroed = n.zeroed_frame_place || unique.back().zeroed_frame_place;
        if (n.header_place && !unique.back().header_place) unique.back() = n;
        unique.back().zeroed_frame_place = zeroed;
      }
    }
    nodes_.swap(unique);
    assert(nodes_.front().at == from_ && nodes_.back().at == to_);
  }

  // In a constant-bitrate stream whose frame behind the bytes is known, the first place under
  // each run of zeros at least a frame long where the chain back from that frame puts a frame
  // (by the padding pattern, to a byte): a run of lost frames may start there.
  void add_zeroed_frame_places() {
    if (!facts_.one_bitrate || facts_.after == 0 || facts_.trailing) return;
    for (const mp3_zero_run& z : zeros_) {
      const long long from = std::max(z.from, from_ + 1);
      // Shorter zeros may be a frame's stuffing, of this stream or of bytes put in.
      if (z.to > to_ || (z.to - from) * denominator_ < numerator_) continue;
      // The k-th frame in front of to_, the first behind `from`, starts at to_ less floor or
      // ceil of k mean lengths.
      const long long k = ((to_ - from) * denominator_) / numerator_;
      if (k < 1) continue;
      for (const long long back : {(k * numerator_ + denominator_ - 1) / denominator_, k * numerator_ / denominator_}) {
        const long long at = to_ - back;
        if (at < from || at + 4 > z.to) continue;
        node n{at};
        n.zeroed_frame_place = true;
        nodes_.push_back(n);
        break;
      }
    }
  }

  // The header places from which readings chain exactly to the end of the bytes, where the
  // stream goes on (or past the end of the input), and those of two frames as they stand in
  // a row: counted so that a segment can be charged for those it passes over.
  void build_chains() {
    const size_t n = nodes_.size();
    std::vector<bool> to_end(n, false);
    to_end[n - 1] = true;
    chains_before_.assign(n + 1, 0);
    for (size_t y = n - 1; y-- > 0;) {
      if (!nodes_[y].header_place) continue;
      for (const reading& r : readings_[static_cast<size_t>(nodes_[y].candidate)]) {
        // In front of the end of the input, a header as it stands whose frame the end cuts
        // short reaches it too.
        if (facts_.trailing && r.as_is && nodes_[y].at + r.length > to_) to_end[y] = true;
        const size_t j = node_at(nodes_[y].at + r.length);
        if (j != n && to_end[j]) to_end[y] = true;
      }
    }
    // Two headers as they stand, one where the other's frame ends, are two frames of the
    // stream more likely than bytes of junk, wherever their chain goes on.
    std::vector<bool> paired(n, false);
    for (size_t y = 0; y + 1 < n; ++y) {
      if (!nodes_[y].header_place) continue;
      for (const reading& r : readings_[static_cast<size_t>(nodes_[y].candidate)]) {
        const size_t z = node_at(nodes_[y].at + r.length);
        if (r.as_is && z < n && nodes_[z].header_place && stands(z)) paired[y] = paired[z] = true;
      }
    }
    zeroed_places_before_.assign(n + 1, 0);
    for (size_t y = 0; y < n; ++y) {
      chains_before_[y + 1] = chains_before_[y] + ((to_end[y] || paired[y]) && y + 1 < n ? 1 : 0);
      zeroed_places_before_[y + 1] = zeroed_places_before_[y] + (nodes_[y].zeroed_frame_place ? 1 : 0);
    }
  }

  // Places under zeros where the chain puts a frame strictly inside nodes (i, j).
  int zeroed_places_swallowed(size_t i, size_t j) const { return zeroed_places_before_[j] - zeroed_places_before_[i + 1]; }

  // Whether the header at node `y` heads a frame of the stream as it stands.
  bool stands(size_t y) const {
    const std::vector<reading>& r = readings_[static_cast<size_t>(nodes_[y].candidate)];
    return std::any_of(r.begin(), r.end(), [](const reading& x) { return x.as_is; });
  }

  // Header places strictly inside nodes (i, j) from which a chain of readings reaches the end.
  int chains_swallowed(size_t i, size_t j) const { return chains_before_[j] - chains_before_[i + 1]; }

  size_t node_at(long long at) const {
    const auto it =
        std::lower_bound(nodes_.begin(), nodes_.end(), at, [](const node& n, long long x) { return n.at < x; });
    return it != nodes_.end() && it->at == at ? static_cast<size_t>(it - nodes_.begin()) : nodes_.size();
  }

  // Zeros that begin inside (from, own_end) and run on past `to`: the frame [from, to) lost
  // bytes of its own (side information, main data), which end at own_end.
  bool zeros_straddle(long long from, long long own_end, long long to) const {
    for (size_t k = 0; k < zeros_.size(); ++k) {
      const mp3_zero_run& z = zeros_[k];
      if (z.from > from && z.from < own_end && z.to > to && !padding_[k]) return true;
    }
    return false;
  }

  // Whether a header at `at` was lost: zeros stand there, and they began right there or
  // inside main data. Zeros that begin in a frame's stuffing are no loss.
  bool zeros_at(long long at) const {
    for (size_t k = 0; k < zeros_.size(); ++k) {
      const mp3_zero_run& z = zeros_[k];
      if (z.from <= at && at + 4 <= z.to && (z.from == at || loss_[k])) return true;
    }
    return false;
  }

  // Zeros over the header place `at` that began anywhere but right there: in front of it, or
  // inside the header (a frame's first bytes left, the rest a hole); a frame long or to the
  // end of the bytes (not stuffing that junk follows), and not the padding behind the last
  // frame.
  bool zeros_run_on_from_in_front(long long at) const {
    for (size_t k = 0; k < zeros_.size(); ++k) {
      const mp3_zero_run& z = zeros_[k];
      const bool hole = z.to >= to_ || static_cast<double>(z.to - z.from) >= facts_.mean_bytes;
      if (z.from != at && z.from < at + 4 && at + 4 <= z.to && hole && !padding_[k]) return true;
    }
    return false;
  }

  // Zeros at least two frames long that began after `at`, inside a frame a header there heads
  // (as it stands or set back), not as padding, and run on to the end of the input: the hole
  // of a download missing its last piece.
  bool hole_to_the_end_after(long long at) const {
    if (!facts_.trailing) return false;
    for (size_t k = 0; k < zeros_.size(); ++k) {
      const mp3_zero_run& z = zeros_[k];
      if (z.from <= at || z.to < to_ || !loss_[k] || padding_[k]) continue;
      if (static_cast<double>(z.to - z.from) < 2 * facts_.mean_bytes) continue;
      for (const node& n : nodes_) {
        if (!n.header_place || n.at < at || n.at >= z.from) continue;
        for (const reading& r : readings_[static_cast<size_t>(n.candidate)]) {
          if (n.at + r.length > z.from) return true;
        }
      }
    }
    return false;
  }

  bool padding_covers(long long at) const {
    for (size_t k = 0; k < zeros_.size(); ++k) {
      if (padding_[k] && zeros_[k].from <= at && at + 4 <= zeros_[k].to) return true;
    }
    return false;
  }

  bool zeros_cover(long long at) const {
    for (const mp3_zero_run& z : zeros_) {
      if (z.from <= at && at + 4 <= z.to) return true;
    }
    return false;
  }

  // Zeros over the header at `at` that began there, inside it, or a few bytes in front, where the frame
  // before may end in zeros: a lost header, not stuffing that runs on over the place.
  bool zeros_start_at(long long at) const {
    for (const mp3_zero_run& z : zeros_) {
      if (z.from < at + 4 && z.from + kZerosInFrontOfHeader >= at && z.to >= at + 4) return true;
    }
    return false;
  }

  // For every zero run, whether it began inside main data, or where no frame is known: not
  // where the header of the frame it began in, as it stands, puts stuffing; and whether it is
  // the padding behind the last frame of the stream.
  void judge_zero_runs() {
    loss_.assign(zeros_.size(), true);
    padding_.assign(zeros_.size(), false);
    for (size_t k = 0; k < zeros_.size(); ++k) {
      const long long from = zeros_[k].from;
      // Zeros that began in the frame in front of the bytes, from about where its own bytes
      // end, and run to the end of the stream: its stuffing and padding.
      if (from < from_ && (facts_.trailing || facts_.after == 0) && zeros_[k].to >= to_ &&
          facts_.before_own_end >= 0 && mp3_zeros_pad_frame(from, facts_.before_own_end, facts_.before_area_at)) {
        padding_[k] = true;
      }
      for (const node& n : nodes_) {
        if (!n.header_place || n.at >= from) continue;
        for (const reading& r : readings_[static_cast<size_t>(n.candidate)]) {
          if (!r.as_is || n.at + r.length <= from) continue;
          // Inside this frame: no loss where only stuffing stands, between its own main data
          // and the next frame's main data (all of its spare bytes, unless it packs them).
          // Its own bytes: the side information, and its main data where they reach past it.
          const long long own_end = n.at + mp3_own_end(r.length, r.spare_bytes, r.area_start);
          const long long next_data = facts_.packed ? n.at + r.length - r.next_begin : n.at + r.length;
          if (from >= own_end && from < next_data) loss_[k] = false;
          // Zeros from the end of a frame's own main data to the end of the stream (of the
          // input, or a tag or other frames behind) are the last frame's stuffing and padding,
          // however the frame leaves its spare bytes to a next one.
          const bool to_the_end = (facts_.trailing || facts_.after == 0) && zeros_[k].to >= to_;
          if (to_the_end && mp3_zeros_pad_frame(from, own_end, n.at + r.area_start)) padding_[k] = true;
        }
      }
      if (padding_[k]) loss_[k] = false;
    }
  }

  // What tells that bytes without headers held frames of the stream.
  struct run_signs {
    bool evidence = false;       // zeros stand where the run starts
    bool header_zeroed = false;  // they begin right there, as over a lost header, and not in
                                 // stuffing or data in front
    bool between_frames = false; // a frame as it stands ends where the run starts (or the bytes
                                 // start there) and the frame that ends the bytes where it ends
    bool header_near = false;    // a header of the stream that may be damaged stands there
    int before_next = -1;        // where the frame in front says the next frame's main data begin
    int after_begin = -1;        // main_data_begin of the frame behind the run; -1 unknown
  };

  // Frames of the stream that the bytes [from, to) without headers held; 0 when they held
  // none or cannot be a run of frames. Bytes that are not zero and hold no header are junk
  // (skipped, no silence) unless the frame behind them reaches further back for its main data
  // than the frame in front left: then frames were lost there.
  int count_run(long long from, long long to, const run_signs& signs) const {
    const long long span = to - from;
    if (span <= 0) return 0;
    // Nothing behind the bytes shows that the stream went on: zeros or junk appended to a
    // file hold no frames, and only a last frame whose header was lost or damaged past setting
    // back is counted (one frame's length of bytes, from zeros or a header nearly the
    // stream's: a variable bitrate has too many lengths to trust the length alone); but zeros
    // that began inside a frame in front and run on to the end are a hole, the end of a
    // download missing its last piece.
    if (facts_.trailing && !zeros_run_on_from_in_front(from)) {
      return count_last_run(from, to, signs);
    }
    // Between two frames (or in front of the first frame from the input's start on) one
    // frame's length of bytes that are no header, whose side information fits there, is one
    // frame: its header was lost or replaced.
    const auto one_frame = [&] { return signs.between_frames && side_info_holds(from, to, signs.before_next); };
    if (facts_.leading && !signs.evidence) {
      const bool one_length =
          std::find(single_lengths_.begin(), single_lengths_.end(), span) != single_lengths_.end();
      return one_length && one_frame() ? 1 : 0;
    }
    const bool missing = signs.before_next >= 0 && signs.after_begin > signs.before_next;
    if (facts_.one_bitrate) {
      // k frames of one bitrate padded by the standard's rule take floor or ceil of k times
      // the mean length, from any point of the padding pattern; a writer that never pads
      // takes k times the shorter length.
      const long long shortest = numerator_ / denominator_;
      const long long k_mean = (span * denominator_ + numerator_ / 2) / numerator_;
      for (long long k : {k_mean - 1, k_mean, k_mean + 1, span / shortest}) {
        if (k < 1) continue;
        const long long lower = k * numerator_ / denominator_;
        const long long upper = (k * numerator_ + denominator_ - 1) / denominator_;
        if (span == lower || span == upper || span == k * shortest) {
          if (!signs.evidence && !missing && !(k == 1 && one_frame())) return 0;
          return static_cast<int>(std::min<long long>(k, std::numeric_limits<int>::max()));
        }
      }
      // Zeros over the start of the input (a download that lost its first piece) may have
      // taken a tag with them: the frames are those that fit in front of the stream. A hole
      // to the end has no frame behind it to count back from: as many as its length holds.
      long long frames = 0;
      if (facts_.leading) frames = span * denominator_ / numerator_;
      if (facts_.trailing) frames = (span * denominator_ + numerator_ / 2) / numerator_;
      // A long hole that does not hold whole frames by the padding pattern (it took a tag
      // between joined files, or bytes were put in): as many as its length holds, rather
      // than none.
      if (signs.evidence && span * denominator_ >= static_cast<long long>(kLongRunFrames) * numerator_) {
        frames = (span * denominator_ + numerator_ / 2) / numerator_;
      }
      return static_cast<int>(std::min<long long>(frames, std::numeric_limits<int>::max()));
    }
    const bool one_length = std::find(single_lengths_.begin(), single_lengths_.end(), span) != single_lengths_.end();
    if (one_length && (signs.header_zeroed || one_frame())) return 1;
    if (!signs.evidence && !missing) return 0;
    const double frames = frames_between(from, to);
    if (frames < kShortestEstimatedRun || (!signs.evidence && frames < kLongRunFrames && !missing)) return 0;
    const double rounded = std::max(1.0, std::floor(frames + 0.5));
    return static_cast<int>(std::min<double>(rounded, std::numeric_limits<int>::max()));
  }

  // Whether the bytes [from, to), read as a frame of the stream whose header was lost, have
  // side information that fits between the frames around them: the frame holds its own main
  // data, they begin no further back than the frame in front left main data to begin at,
  // and the frame behind begins its own no further back than this one leaves.
  bool side_info_holds(long long from, long long to, int before_next) const {
    const int length = static_cast<int>(to - from);
    const uint8_t* bytes =
        facts_.bytes_at != nullptr ? facts_.bytes_at(facts_.source, from, kMp3RegionHeadBytes) : nullptr;
    // The header of the frame behind (or in front, at the end of the stream), with the
    // bitrate and padding of the lost frame's length.
    const uint32_t like = facts_.after != 0 ? facts_.after : facts_.before;
    if (bytes == nullptr || length < kMp3RegionHeadBytes || like == 0) return false;
    uint8_t head[kMp3RegionHeadBytes];
    std::copy(bytes, bytes + kMp3RegionHeadBytes, head);
    uint32_t header = 0;
    for (uint32_t b = 1; b < 15 && header == 0; ++b) {
      for (uint32_t pad = 0; pad < 2 && header == 0; ++pad) {
        const uint32_t h = (like & ~0x0000F200u) | b << 12 | pad << 9;
        if (mp3_stream_frame_bytes(h, facts_.stream) == length) header = h;
      }
    }
    if (header == 0) return false;
    for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
    const mp3_main_data m = mp3_frame_main_data(head, kMp3RegionHeadBytes);
    const int spare = m.spare_bytes + (length - kMp3RegionHeadBytes);
    const int after_begin = facts_.after_main_data_begin;
    return spare >= 0 && (before_next < 0 || m.main_data_begin <= before_next) && after_begin <= spare;
  }

  // The frames of a variable-bitrate stream between two places: from the info frame's table
  // of contents where there is one, else from the stream's mean length; 0 when neither.
  double frames_between(long long from, long long to) const {
    if (facts_.info != nullptr) {
      const double a = mp3_info_frame_position(*facts_.info, facts_.info_at, from);
      const double b = mp3_info_frame_position(*facts_.info, facts_.info_at, to);
      if (a >= 0 && b >= a) return b - a;
    }
    return facts_.mean_bytes > 0 ? static_cast<double>(to - from) / facts_.mean_bytes : 0.0;
  }

  // A last frame whose header was lost keeps its side information: it fits there.
  int count_last_run(long long from, long long to, const run_signs& signs) const {
    const long long span = to - from;
    if (facts_.one_bitrate) {
      const long long shortest = numerator_ / denominator_;
      return (span == shortest || span == shortest + 1) && side_info_holds(from, to, signs.before_next) ? 1 : 0;
    }
    const bool evidence = signs.header_zeroed || signs.header_near;
    return evidence && std::find(single_lengths_.begin(), single_lengths_.end(), span) != single_lengths_.end() ? 1 : 0;
  }

  void offer(size_t i, size_t j, const cost& edge, int kind, int frames, uint32_t header, bool mendable,
             int next_begin = -1) {
    if (!best_[j].reachable) return;
    const cost total = edge.plus(best_[j].total);
    choice& c = best_[i];
    if (c.reachable && !total.better_than(c.total)) return;
    // A frame's side information is believed where a frame or the end of the bytes follows
    // it: one that junk follows may have had bytes put into it.
    const bool followed = j + 1 == nodes_.size() || proves_place(best_[j].kind);
    c = choice{true, total, j, kind, frames, header, mendable,
               (edge.decoded > 0 || kind == MP3_SEGMENT_DAMAGED) && followed, next_begin};
  }

  // Whether the frame of the header at `at`, as it stands, ends inside the longer frame of
  // reading `r`, where zeros over a lost header begin.
  bool passes_lost_header(const node& at, const reading& r) const {
    for (const reading& as_is : readings_[static_cast<size_t>(at.candidate)]) {
      if (as_is.as_is && as_is.length < r.length && zeros_start_at(at.at + as_is.length)) return true;
    }
    return false;
  }

  // Whether the chain puts a frame at node `i`: the start of the bytes, or the end of a
  // frame in front of it, its header as it stands or (unless `as_it_stands`) set back.
  bool frame_ends_here(size_t i, bool as_it_stands = false) const {
    return i == 0 || reading_ending_at(i, as_it_stands) != nullptr;
  }

  const reading* reading_ending_at(size_t i, bool as_it_stands) const {
    for (size_t k = 0; k < i; ++k) {
      if (!nodes_[k].header_place) continue;
      for (const reading& r : readings_[static_cast<size_t>(nodes_[k].candidate)]) {
        if ((r.as_is || !as_it_stands) && nodes_[k].at + r.length == nodes_[i].at) return &r;
      }
    }
    return nullptr;
  }

  // The frame whose header stands as it is where the chain puts the next frame, followed by
  // bytes that are not its own up to a header place or the end of the bytes beyond it: one
  // frame, given as silence.
  void offer_interrupted_frame(size_t i) {
    const node& at = nodes_[i];
    for (const reading& r : readings_[static_cast<size_t>(at.candidate)]) {
      if (!r.as_is) continue;
      // Where its own length ends on a header, the bytes were its own.
      const size_t end = node_at(at.at + r.length);
      if (end < nodes_.size() && nodes_[end].header_place) continue;
      for (size_t j = i + 1; j < nodes_.size(); ++j) {
        if (nodes_[j].at <= at.at + r.length || (!nodes_[j].header_place && j + 1 != nodes_.size())) continue;
        offer(i, j, cost{kInterruptedFrameEvents + chains_swallowed(i, j), 0, 1, 0, 0}, MP3_SEGMENT_CUT, 1, r.header,
              false);
      }
    }
  }

  // The frame whose header stands as it is where the chain puts the next frame, cut short
  // by a header place or the end of the bytes that lies inside it.
  void offer_cut_frame(size_t i) {
    const node& at = nodes_[i];
    for (const reading& r : readings_[static_cast<size_t>(at.candidate)]) {
      if (!r.as_is) continue;
      for (size_t j = i + 1; j < nodes_.size() && nodes_[j].at < at.at + r.length; ++j) {
        if (!nodes_[j].header_place && j + 1 != nodes_.size()) continue;
        // The end of the input cutting the last frame short is what a partial download
        // does: no damage of the bytes there are.
        const int events = facts_.trailing && j + 1 == nodes_.size() ? 0 : kCutFrameEvents;
        offer(i, j, cost{events + chains_swallowed(i, j), 0, 1, 0, 0}, MP3_SEGMENT_CUT, 1, r.header, false);
      }
    }
  }

  void relax_from(size_t i) {
    const node& at = nodes_[i];
    if (at.header_place) {
      for (const reading& r : readings_[static_cast<size_t>(at.candidate)]) {
        const size_t j = node_at(at.at + r.length);
        if (j == nodes_.size()) continue;
        // In a stream that packs its main data, the next frame's begin where this one's end.
        // (Not one that lost bytes of its own: its side information may be gone too.)
        const bool frame_follows =
            nodes_[j].header_place && j + 1 < nodes_.size() && best_[j].reachable && best_[j].side_info_sure;
        const int next_begin = j + 1 == nodes_.size() ? facts_.after_main_data_begin
                               : frame_follows        ? nodes_[j].main_data_begin
                                                      : -1;
        const int broken = facts_.packed && next_begin >= 0 && next_begin != r.next_begin ? kBrokenRunEvents : 0;
        const int doubtful = (r.overfull ? kOverfullEvents : 0) + broken + chains_swallowed(i, j);
        if (r.as_is) {
          // A frame whose end lies in zeros that began inside its side information or main data
          // lost bytes of its own: it is given as silence, not decoded.
          const long long own_end = at.at + mp3_own_end(r.length, r.spare_bytes, r.area_start);
          const bool decoded = !zeros_straddle(at.at, own_end, nodes_[j].at);
          offer(i, j, cost{(r.odd_bitrate ? kOddFrameEvents : 0) + doubtful, decoded ? 1 : 0, decoded ? 0 : 1, 0, 0},
                MP3_SEGMENT_FRAME, 1, r.header, false, r.next_begin);
        } else {
          const int events = kDamagedHeaderEvents + (r.odd_bitrate ? kOddBitrateEvents : 0) + doubtful +
                             (passes_lost_header(at, r) ? kLostHeaderPassedEvents : 0);
          // A header set back in a length bit, with a frame decoded or the end behind it, is
          // decoded (unless the place in front of it turns out not to be proven either).
          const bool decoded = r.mendable && (j + 1 == nodes_.size() || proves_place(best_[j].kind));
          offer(i, j, cost{events, decoded ? 1 : 0, decoded ? 0 : 1, 0, 0}, MP3_SEGMENT_DAMAGED, 1, r.header,
                r.mendable, r.next_begin);
        }
      }
    }
    if (at.header_place && frame_ends_here(i)) offer_cut_frame(i);
    // Where a header was lost its bytes are zero: zeros that begin there, or a few bytes in
    // front where the frame before ends in stuffing; a header damaged in one bit is read as such.
    run_signs signs;
    signs.header_zeroed = zeros_start_at(at.at);
    signs.header_near = at.header_place;
    // Zeros over the place where a frame as it stands ends took the next frame's header,
    // however far in front they began.
    // (Not the padding behind the last frame of the stream.)
    signs.evidence = (signs.header_zeroed || zeros_at(at.at) || at.zeroed_frame_place ||
                      (zeros_cover(at.at) && frame_ends_here(i, true))) &&
                     !padding_covers(at.at);
    // The frame as it stands that ends here, and where it says the next frame's main data begin.
    const reading* in_front = reading_ending_at(i, true);
    const bool after_frame = i == 0 || in_front != nullptr;
    signs.before_next = i == 0 ? facts_.before_next_begin : in_front != nullptr ? in_front->next_begin : -1;
    // A header that stands as it is was not lost: without zeros no run of lost headers starts
    // there (bytes put into its frame leave it a frame, not a run of them).
    const bool header_stands = at.header_place && stands(i);
    const bool lost_run_may_start = signs.evidence || !header_stands;
    // Such a header where the chain puts a frame heads one: bytes that start there are its
    // frame, damaged (bytes put into it, or its side information), more likely than junk.
    const bool frame_stands = header_stands && frame_ends_here(i, true);
    if (frame_stands) offer_interrupted_frame(i);
    // Bytes in front of what the leading bytes hold of the stream pass without a word.
    const int junk_kind = facts_.leading && i == 0 ? MP3_SEGMENT_PASSED : MP3_SEGMENT_JUNK;
    for (size_t j = i + 1; j < nodes_.size(); ++j) {
      if (!nodes_[j].header_place && !nodes_[j].zeroed_frame_place && j + 1 != nodes_.size()) continue;
      const bool last = j + 1 == nodes_.size();
      signs.between_frames = after_frame && last && facts_.after != 0;
      // Only a frame that is decoded behind the run says where its main data begin.
      signs.after_begin = last                                 ? facts_.after_main_data_begin
                          : best_[j].kind == MP3_SEGMENT_FRAME ? nodes_[j].main_data_begin
                                                               : -1;
      const int lost = lost_run_may_start ? count_run(at.at, nodes_[j].at, signs) : 0;
      if (lost > 0) {
        offer(i, j, cost{kLostRunEvents + chains_swallowed(i, j), 0, lost, lost, 0}, MP3_SEGMENT_LOST, lost, 0, false);
      }
      // Zeros in front of the stream are a hole in it (a download that lost its first piece),
      // not bytes that hold nothing of it; so are zeros from inside frame data to the end.
      const bool hole_passed = (junk_kind == MP3_SEGMENT_PASSED && any_zero(at.at, nodes_[j].at)) ||
                               (last && hole_to_the_end_after(at.at));
      offer(i, j,
            cost{kJunkEvents + (frame_stands ? kFrameAsJunkEvents : 0) + (hole_passed ? kHolePassedEvents : 0) +
                     chains_swallowed(i, j) + kZeroedPlaceAsJunkEvents * zeroed_places_swallowed(i, j),
                 0, 0, 0, nodes_[j].at - at.at},
            junk_kind, 0, 0, false);
    }
  }

  long long from_;
  long long to_;
  const std::vector<mp3_zero_run>& zeros_;
  mp3_region_facts facts_;
  long long numerator_ = 0;
  long long denominator_ = 1;
  std::vector<int> single_lengths_;
  std::vector<node> nodes_;
  std::vector<std::vector<reading>> readings_;
  std::vector<choice> best_;
  std::vector<int> chains_before_;
  std::vector<int> zeroed_places_before_;
  std::vector<bool> loss_;
  std::vector<bool> padding_;  // zeros from about the last frame's own end to the end of the stream
};

}  // namespace

int mp3_stream_frame_bytes(uint32_t h, uint32_t stream) {
  return dec_same_stream(h, stream) ? dec_frame_bytes(h) : 0;
}

bool mp3_same_style(uint32_t a, uint32_t b) {
  return ((a ^ b) & kProtectionBit) == 0 && channels_of(a) == channels_of(b);
}

int mp3_header_readings(uint32_t word, uint32_t stream, uint32_t style, int lengths[kMp3MaxReadings]) {
  int n = 0;
  const auto add = [&](uint32_t h) {
    const int length = mp3_stream_frame_bytes(h, stream);
    if (length == 0 || !mp3_same_style(h, style) || n == kMp3MaxReadings) return;
    for (int i = 0; i < n; ++i) {
      if (lengths[i] == length) return;
    }
    lengths[n++] = length;
  };
  add(word);
  for (int bit = 0; bit < 32; ++bit) {
    if (kSettableBits & (1u << bit)) add(word ^ (1u << bit));
  }
  return n;
}

bool mp3_region_near_header(uint32_t word, uint32_t reference) {
  const uint32_t d = (word ^ reference) & kNearMask;
  return (d & (d - 1)) == 0;
}

void mp3_resolve_region(long long from, long long to, const std::vector<mp3_region_candidate>& candidates,
                        const std::vector<mp3_zero_run>& zeros, const mp3_region_facts& facts,
                        std::vector<mp3_segment>* out) {
  out->clear();
  if (to <= from) return;
  region_search search(from, to, candidates, zeros, facts);
  search.solve(out);
}


