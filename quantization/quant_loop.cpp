#include "quantization/quant_loop.h"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "layer3/mpeg_tables.h"
#include "layer3/vector_clones.h"
#include "quantization/huff_count.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_setup.h"

namespace {

// Fixed quantiser: values below 0.5946 quantise to 0, the rest are rounded with 0.4054
// (1 - 0.5946), which rounds near the midpoint of the 4/3 powers for small values.
constexpr double kFixedZeroLimit = 0.5946;
constexpr double kFixedRounding = 0.4054;

// Largest scalefactor per partition of the MPEG-2 coder, by preflag (tables 0 and 2).
constexpr int kLsfLimit[2][4] = {{15, 15, 7, 7}, {7, 3, 0, 0}};
// Bits needed for a scalefactor of 0..15.
constexpr int kBitsForValue[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr int kLsfTablePreflag = 2;
constexpr int kLsfRowLong = 0;
constexpr int kLsfRowShort = 1;

// Subblock gain g multiplies a window's quantised magnitudes by 2^(0.1875 * 8 g).
constexpr double kSubblockGainExponent = 1.5;

int clamp_gain(int g) { return g < 0 ? 0 : (g > kMaxGlobalGain ? kMaxGlobalGain : g); }

bool is_short(const granule_info* gi) { return gi->block_type == kBlockShort; }

}  // namespace

namespace {

// The first block from which every line quantises to zero, found by bisection over the tail
// maxima: a quantiser that is monotone (a larger magnitude never gives a smaller value) gives
// zero for every line of a tail exactly when it gives zero for the tail's largest value.
template <class Quantiser>
int first_zero_block(const mag34_lines* mag34, Quantiser quantise) {
  int lo = 0, hi = kMag34Blocks;  // block kMag34Blocks stands for the empty tail
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (quantise(mag34->tail_max[mid]) == 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

namespace {

// Fixed quantiser of lines [begin, end). Both sides of the choice are computed, so that the
// loop has no branch: below the zero limit the product stays far from the int range. The
// choice is a mask (all ones at or above the limit, zero below) rather than a select, which
// the compiler would make a jump in the lines it does not vectorise.
inline void quantize_fixed_lines(const double* m, int* ix, int begin, int end, double s, double zero_limit) {
  for (int i = begin; i < end; ++i) {
    const int rounded = static_cast<int>(s * m[i] + kFixedRounding);
    const int below = m[i] < zero_limit;
    ix[i] = rounded & (below - 1);
  }
}

inline void quantize_offset_lines(const double* m, int* ix, int begin, int end, double s, const double* offsets) {
  for (int i = begin; i < end; ++i) {
    const double v = s * m[i];
    ix[i] = static_cast<int>(v + offsets[static_cast<int>(v)]);
  }
}

}  // namespace

VELK_VECTOR_CLONES int quant_quantize_fixed(const mag34_lines* mag34, int ix[kGranuleLines], const granule_info* gi,
                                            const mag34_changes* changed) {
  const double s = quant_tables().inverse_step_table[gi->global_gain];
  const double zero_limit = kFixedZeroLimit / s;
  auto quantise = [s, zero_limit](double m) { return m < zero_limit ? 0 : static_cast<int>(s * m + kFixedRounding); };
  const int end = kMag34BlockLines * first_zero_block(mag34, quantise);
  const double* m = mag34->value;
  if (changed == nullptr) {
    quantize_fixed_lines(m, ix, 0, end, s, zero_limit);
  } else {
    for (int r = 0; r < changed->count; ++r) {
      quantize_fixed_lines(m, ix, changed->begin[r], std::min(changed->end[r], end), s, zero_limit);
    }
  }
  std::fill(ix + end, ix + kGranuleLines, 0);
  return end;
}

VELK_VECTOR_CLONES int quant_quantize_offset(const mag34_lines* mag34, int ix[kGranuleLines], const granule_info* gi,
                                             const mag34_changes* changed) {
  const quant_power_tables& tables = quant_tables();
  const double* rounding_offset_table = tables.rounding_offset_table;
  const double s = tables.inverse_step_table[gi->global_gain];
  auto quantise = [s, rounding_offset_table](double m) {
    const double v = s * m;
    return static_cast<int>(v + rounding_offset_table[static_cast<int>(v)]);
  };
  const int end = kMag34BlockLines * first_zero_block(mag34, quantise);
  const double* m = mag34->value;
  if (changed == nullptr) {
    quantize_offset_lines(m, ix, 0, end, s, rounding_offset_table);
  } else {
    for (int r = 0; r < changed->count; ++r) {
      quantize_offset_lines(m, ix, changed->begin[r], std::min(changed->end[r], end), s, rounding_offset_table);
    }
  }
  std::fill(ix + end, ix + kGranuleLines, 0);
  return end;
}

VELK_VECTOR_CLONES void quant_compute_mag34(const double xr[kGranuleLines], const granule_info* gi, mag34_lines* mag34) {
  double* m = mag34->value;
  for (int i = 0; i < kGranuleLines; ++i) {
    const double a = std::fabs(xr[i]);
    m[i] = std::sqrt(a * std::sqrt(a));
  }
  if (is_short(gi)) {
    for (int w = 0; w < kShortWindows; ++w) {
      if (gi->subblock_gain[w] == 0) continue;
      const double factor = std::pow(2.0, kSubblockGainExponent * gi->subblock_gain[w]);
      for (int i = w; i < kGranuleLines; i += kShortWindows) m[i] *= factor;
    }
  }
  mag34_summarize(mag34);
}

namespace {

// Counts at gi->global_gain, or takes the count from the memo of counts when it holds one for
// that gain, keeping track of what ix holds so that finish can leave ix as counting would.
static_assert(kGlobalGains == kMaxGlobalGain + 1, "one memo entry per gain");
struct memo_counter {
  const quant_state* st;
  const encoder_settings* s;
  int* ix;
  const mag34_lines* mag34;
  granule_info* gi;
  huff_count_memo* counts;  // null: every count is made
  // What the first count made may take over from ix (see huff_quantize_and_count).
  const mag34_changes* changed = nullptr;
  // The gain whose quantisation ix holds, and the last gain whose count wrote ix and gi.
  int ix_gain = -1;
  int last_written = -1;

  int count() {
    const int g = gi->global_gain;
    // Only the first count is at the gain of what ix holds.
    const mag34_changes* const first_changed = changed;
    changed = nullptr;
    if (counts != nullptr) {
      huff_count_memo_entry& e = counts->at_gain[g];
      if (e.generation == counts->generation) {
        if (huff_values_codable(mag34, g)) {
          huff_copy_count_fields(&e.counted, gi);
          last_written = g;
        }
        return e.bits;
      }
    }
    const int bits = huff_quantize_and_count(st, s, ix, mag34, gi, first_changed);
    if (huff_values_codable(mag34, g)) ix_gain = last_written = g;
    if (counts != nullptr) {
      huff_count_memo_entry& e = counts->at_gain[g];
      e.generation = counts->generation;
      e.bits = bits;
      e.counted = *gi;
    }
    return bits;
  }

  // Where the last count that wrote ix came from the memo, quantises as it did.
  void finish() {
    if (last_written == ix_gain) return;
    granule_info at = *gi;
    at.global_gain = last_written;
    (void)huff_quantize(s, ix, mag34, &at);
  }
};

}  // namespace

int quant_step_search(quant_state* st, const encoder_settings* s, int desired_bits, int first_gain,
                      int ix[kGranuleLines], const mag34_lines* mag34, granule_info* gi, huff_count_memo* counts) {
  memo_counter counter{st, s, ix, mag34, gi, counts};
  enum class move { none, up, down };
  move last = move::none;
  bool halving = false;
  int step = st->step_search_size;
  int g = clamp_gain(first_gain);
  int bits;
  for (;;) {
    gi->global_gain = g;
    bits = counter.count();
    if (step == 1) break;
    if (halving) step /= 2;
    int next;
    if (bits > desired_bits) {
      if (last == move::down && !halving) {
        halving = true;
        step /= 2;
      }
      last = move::up;
      next = g + step;
    } else if (bits == desired_bits) {
      break;
    } else {
      if (last == move::up && !halving) {
        halving = true;
        step /= 2;
      }
      last = move::down;
      next = g - step;
    }
    // At 0 or 255 there is no finer or coarser step: the search ends there.
    next = clamp_gain(next);
    if (next == g) break;
    g = next;
  }
  counter.finish();
  st->step_search_size = std::abs(first_gain - g) > 3 ? 4 : 2;
  return bits;
}

int quant_rate_loop(const quant_state* st, const encoder_settings* s, const mag34_lines* mag34,
                    int ix[kGranuleLines], int huffman_bits, granule_info* gi, huff_count_memo* counts,
                    const mag34_changes* changed) {
  memo_counter counter{st, s, ix, mag34, gi, counts, changed};
  int bits = counter.count();
  while (bits > huffman_bits && gi->global_gain < kMaxGlobalGain) {
    ++gi->global_gain;
    bits = counter.count();
  }
  counter.finish();
  return bits;
}

int quant_all_amplified(const scalefac_set* sf, const granule_info* gi) {
  for (int b = 0; b < gi->long_sfb_count; ++b) {
    if (sf->scalefac_l[b] == 0) return 0;
  }
  for (int b = gi->short_sfb_start; b < kShortBands; ++b) {
    for (int w = 0; w < kShortWindows; ++w) {
      if (sf->scalefac_s[b][w] == 0) return 0;
    }
  }
  return 1;
}

int quant_scalefac_bits_mpeg1(scalefac_set* sf, granule_info* gi) {
  int m1 = 0, m2 = 0;
  const bool short_blocks = is_short(gi);
  if (short_blocks) {
    for (int b = 0; b < kShortBands; ++b) {
      for (int w = 0; w < kShortWindows; ++w) {
        int& m = b < 6 ? m1 : m2;
        if (sf->scalefac_s[b][w] > m) m = sf->scalefac_s[b][w];
      }
    }
  } else {
    for (int b = 0; b <= 10; ++b) m1 = sf->scalefac_l[b] > m1 ? sf->scalefac_l[b] : m1;
    // When every upper band reaches its preemphasis, preflag carries that part for free.
    if (!gi->preflag) {
      bool all_reach = true;
      for (int b = 11; b < kLongBands; ++b) all_reach = all_reach && sf->scalefac_l[b] >= pretab[b];
      if (all_reach) {
        gi->preflag = 1;
        for (int b = 11; b < kLongBands; ++b) sf->scalefac_l[b] -= pretab[b];
      }
    }
    for (int b = 11; b < kLongBands; ++b) m2 = sf->scalefac_l[b] > m2 ? sf->scalefac_l[b] : m2;
  }

  gi->scalefac_bits = kScalefacBitsTooMany;
  bool found = false;
  for (int k = 0; k < 16; ++k) {
    const int slen1 = slen1_by_compress[k], slen2 = slen2_by_compress[k];
    // Long blocks: 11 bands of slen1, 10 of slen2; short blocks: 6 bands x 3 windows each.
    const int bits = short_blocks ? 18 * slen1 + 18 * slen2 : 11 * slen1 + 10 * slen2;
    if (m1 < (1 << slen1) && m2 < (1 << slen2) && bits < gi->scalefac_bits) {
      gi->scalefac_bits = bits;
      gi->scalefac_compress = k;
      found = true;
    }
  }
  return found ? 0 : 2;
}

int quant_scalefac_bits_lsf(scalefac_set* sf, granule_info* gi) {
  const int table = gi->preflag ? kLsfTablePreflag : 0;
  const bool short_blocks = gi->window_switching_flag && is_short(gi);
  const int* row = lsf_partition_table[table][short_blocks ? kLsfRowShort : kLsfRowLong];
  const int* limit = kLsfLimit[table == kLsfTablePreflag ? 1 : 0];

  int largest[4] = {0, 0, 0, 0};
  int band = 0;
  for (int p = 0; p < 4; ++p) {
    if (short_blocks) {
      for (int n = 0; n < row[p] / 3; ++n, ++band) {
        for (int w = 0; w < kShortWindows; ++w) largest[p] = sf->scalefac_s[band][w] > largest[p] ? sf->scalefac_s[band][w] : largest[p];
      }
    } else {
      for (int n = 0; n < row[p]; ++n, ++band) largest[p] = sf->scalefac_l[band] > largest[p] ? sf->scalefac_l[band] : largest[p];
    }
  }
  int failures = 0;
  for (int p = 0; p < 4; ++p) failures += largest[p] > limit[p];
  if (failures) return failures;

  gi->lsf_partition_row = row;
  gi->scalefac_bits = 0;
  for (int p = 0; p < 4; ++p) {
    gi->slen[p] = kBitsForValue[largest[p]];
    gi->scalefac_bits += gi->slen[p] * row[p];
  }
  gi->scalefac_compress = table == 0 ? 80 * gi->slen[0] + 16 * gi->slen[1] + 4 * gi->slen[2] + gi->slen[3]
                                     : 500 + 3 * gi->slen[0] + gi->slen[1];
  return 0;
}

int quant_scalefac_bits(scalefac_set* sf, granule_info* gi, const frame_header* header) {
  return header->version_id == 1 ? quant_scalefac_bits_mpeg1(sf, gi) : quant_scalefac_bits_lsf(sf, gi);
}

void quant_code_as_zeros(granule_info* gi, int ix[kGranuleLines], scalefac_set* sf) {
  std::memset(ix, 0, sizeof(int) * kGranuleLines);
  *sf = scalefac_set{};
  gi->part2_3_length = 0;
  gi->big_values = is_short(gi) ? kGranuleLines / 2 : 0;
  gi->count1 = 0;
  gi->scalefac_compress = 0;
  gi->scalefac_bits = 0;
  gi->preflag = 0;
  gi->scalefac_scale = 0;
  for (int r = 0; r < 3; ++r) gi->table_select[r] = 0;
  gi->region0_count = 0;
  gi->region1_count = 0;
  gi->count1table_select = 0;
  gi->count1_region_bits = 0;
  gi->lsf_partition_row = lsf_partition_table[0][kLsfRowLong];
  for (int p = 0; p < 4; ++p) gi->slen[p] = 0;
}

void quant_noise_loop(quant_state* st, const encoder_settings* s, const frame_header* header,
                      const double xr[kGranuleLines], int target_bits, noise_summary* result,
                      const double allowed[kAllowedBands], int quant_out[kGranuleLines], scalefac_set* scalefac_out,
                      granule_info* gi, double analyzer_noise[kBandNoiseSize], int channel,
                      const mag34_lines* first_mag34, noise_memo* memo, huff_count_memo* counts) {
  mag34_lines mag34;
  int ix[kGranuleLines];
  scalefac_set sf{};
  double band_noise[kBandNoiseSize] = {};
  double band_noise_db[kBandNoiseSize] = {};
  // The passes amplify a few bands at a time; the others' noise is taken over.
  noise_memo own_memo;
  noise_memo* const noise_seen = memo != nullptr ? memo : &own_memo;

  noise_summary best{100.0, 0.0, 0.0, 0.0};
  granule_info best_gi{};
  bool have_best = false;
  // Comparing passes needs measured noise; without it the first pass is the result.
  const bool keep_comparing = s->use_compare && s->measure_noise;

  // After an amplification ix still holds the last pass's values, at the gain the next rate
  // loop begins with, but for the blocks amplified.
  mag34_changes amplified_blocks;
  bool ix_from_last_pass = false;

  bool reinit = true;
  int pass = 0, first_bits = 0;
  for (;;) {
    ++pass;
    if (reinit) {
      reinit = false;
      ix_from_last_pass = false;
      sf = scalefac_set{};
      if (pass == 1 && first_mag34 != nullptr) {
        mag34 = *first_mag34;
      } else {
        quant_compute_mag34(xr, gi, &mag34);
      }
      // Only the first magnitudes are the ones the memo's counts were made on.
      huff_count_memo* const first_counts = pass == 1 && first_mag34 != nullptr ? counts : nullptr;
      first_bits = quant_step_search(st, s, target_bits, st->start_gain[channel], ix, &mag34, gi, first_counts);
      st->start_gain[channel] = gi->global_gain;
    }

    const int huffman_bits = target_bits - gi->scalefac_bits;
    if (huffman_bits < 0) break;
    int bits;
    if (pass == 1 && first_bits <= huffman_bits) {
      bits = first_bits;
    } else {
      if (pass == 1 && gi->global_gain < kMaxGlobalGain) ++gi->global_gain;
      // The first pass quantises the first magnitudes still: their counts are in the memo.
      bits = quant_rate_loop(st, s, &mag34, ix, huffman_bits, gi,
                             pass == 1 && first_mag34 != nullptr ? counts : nullptr,
                             ix_from_last_pass ? &amplified_blocks : nullptr);
    }
    // Even the coarsest step does not fit: this pass is lost, the best one stays.
    if (bits > huffman_bits) break;
    gi->part2_3_length = bits;

    noise_summary noise{0.0, 0.0, 0.0, 0.0};
    int over = 0;
    if (s->measure_noise) {
      over = quant_measure_noise(st, xr, ix, gi, band_noise, band_noise_db, allowed, &sf, &noise.over_noise,
                                 &noise.total_noise, &noise.max_noise, noise_seen);
      noise.over_count = over;
    }
    if (!have_best || quant_better_noise(s, static_cast<int>(best.over_count), best.total_noise, best.over_noise,
                                         best.max_noise, over, noise.total_noise, noise.over_noise, noise.max_noise)) {
      have_best = true;
      best = noise;
      best_gi = *gi;
      *scalefac_out = sf;
      std::memcpy(quant_out, ix, sizeof ix);
      std::memcpy(analyzer_noise, band_noise, sizeof band_noise);
    }

    if (!keep_comparing && over == 0) break;
    amplified_blocks.count = 0;
    if (quant_amplify(st, &mag34, gi, &sf, band_noise_db, &amplified_blocks,
                      s->measure_noise ? &noise.max_noise : nullptr) == 0) {
      break;
    }
    ix_from_last_pass = true;
    if (quant_all_amplified(&sf, gi)) break;
    if (quant_scalefac_bits(&sf, gi, header) != 0) {
      if (gi->scalefac_scale == 0 && s->try_scalefac_scale) {
        // Start again with the coarser scalefactor step; the best pass so far stays the one to beat.
        quant_init_granule(s, xr, gi);
        gi->scalefac_scale = 1;
        reinit = true;
        continue;
      }
      break;
    }
  }

  if (!have_best) {
    quant_code_as_zeros(gi, quant_out, scalefac_out);
    *result = noise_summary{0.0, 0.0, 0.0, 0.0};
    return;
  }
  *gi = best_gi;
  gi->part2_3_length += gi->scalefac_bits;
  *result = best;
}
