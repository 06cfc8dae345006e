// WATCHOUT: nothing but encode_frame may be visible outside this unit (see frame_driver.h).
#include "encoder/frame_driver.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/xing_header.h"
#include "encoder/encoder_state.h"
#include "front_end/messages.h"
#include "front_end/progress_display.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/internal_check.h"
#include "layer3/mpeg_tables.h"
#include "psy_model/psy_model.h"
#include "quantization/quant_frame.h"
#include "signal_path/filterbank.h"
#include "signal_path/sample_buffer.h"

namespace {

constexpr int kBitsPerSlot = 8;
constexpr double kNoPaddingFraction = 1e-9;
// The model looks at the samples 304 ahead of each granule's start (the filterbank's delay).
constexpr int kModelSampleOffset = 304;
// A frame goes mid/side when the model's switch ratios around it average below this.
constexpr double kMidSideSwitchLimit = 0.35;
// Perceptual entropy given to every granule when the model is switched off.
constexpr double kFixedPerceptualEntropy = 700.0;
constexpr int kStatusEveryMpeg1 = 50;
constexpr int kStatusEveryMpeg2 = 200;
// The analyzer's input window: the tail of the previous frame, then the new samples.
constexpr int kAnalyzerKeptSamples = 272;
constexpr int kAnalyzerNewSamples = 1328;

// The model's mid/side switch ratio per granule of the current frame; carried into the next
// frame's decision.
double ms_switch_ratio[kMaxGranules];
int slot_bits;
double padding_fraction;
double padding_accumulator;
// 64 bits: a 32-bit count of the stream's bits wraps after about 537 MB, which would corrupt
// the positions of the VBR header's seek table on long runs.
uint64_t bits_sent;

// Storage of one encode_frame call; static because it is too large for every frame's stack.
struct frame_storage {
  mdct_spectrum spectrum;
  quant_values ix;
  scalefac_frame scalefacs;
  band_masking_frame masking_lr;
  band_masking_frame masking_ms;
  pe_frame pe_lr;
  pe_frame pe_ms;
  double side_energy_share[kMaxGranules];
  double ms_switch_ratio_ahead;
  double ms_switch_ratio_previous;
  int block_type_out[kMaxChannels];
};
frame_storage storage;

void decide_padding(frame_header& header) {
  switch (settings.padding_mode) {
    case 0:
      header.padding_bit = 0;
      return;
    case 1:
      header.padding_bit = 1;
      return;
    default:
      break;
  }
  if (settings.vbr || settings.no_reservoir) {
    header.padding_bit = 0;
  } else if (padding_fraction == 0.0) {
    // Frames of a whole number of bytes keep the bit of the first frame.
  } else if (padding_accumulator > padding_fraction - 1.0) {
    padding_accumulator -= padding_fraction;
    header.padding_bit = 0;
  } else {
    padding_accumulator += 1.0 - padding_fraction;
    header.padding_bit = 1;
  }
}

void run_model(const int16_t* left, const int16_t* right, const frame_header& header, int ms_allowed) {
  frame_storage& s = storage;
  if (!settings.use_psy_model) {
    for (int gr = 0; gr < settings.granules; ++gr) {
      for (int ch = 0; ch < settings.out_channels; ++ch) {
        the_side_info.gr[gr][ch].block_type = 0;
        s.pe_lr[gr][ch] = kFixedPerceptualEntropy;
      }
    }
    return;
  }
  s.ms_switch_ratio_previous = ms_switch_ratio[settings.granules - 1];
  for (int gr = 0; gr < settings.granules; ++gr) {
    const int offset = kGranuleLines * gr + kModelSampleOffset;
    const int16_t* const pcm[2] = {left + offset, right + offset};
    const codec_status st = psy_analyze_granule(&the_encoder.psy_model, &settings, pcm, gr, &header, ms_allowed,
                                                &ms_switch_ratio[gr], &s.ms_switch_ratio_ahead, &s.side_energy_share[gr],
                                                s.masking_lr, s.masking_ms, s.pe_lr[gr], s.pe_ms[gr], s.block_type_out,
                                                analysis_target());
    if (!st.ok()) exit_on_codec_fault(st);
    for (int ch = 0; ch < settings.out_channels; ++ch) the_side_info.gr[gr][ch].block_type = s.block_type_out[ch];
  }
}

void decide_mid_side(frame_header& header, int ms_allowed) {
  if (ms_allowed) {
    bool same_blocks = true;
    for (int gr = 0; gr < settings.granules; ++gr) {
      same_blocks = same_blocks && the_side_info.gr[gr][0].block_type == the_side_info.gr[gr][1].block_type;
    }
    if (same_blocks && (ms_switch_ratio[0] + ms_switch_ratio[1] + storage.ms_switch_ratio_previous +
                        storage.ms_switch_ratio_ahead) * 0.25 < kMidSideSwitchLimit) {
      header.mode_extension = kModeExtensionMidSide;
    }
  }
  if (settings.ms_forced) header.mode_extension = kModeExtensionMidSide;
}

void fill_analyzer_spectrum(const frame_header& header) {
  if (frame_analysis* fa = analysis_target()) {
    const bool ms_entries = settings.ms_thresholds && header.mode_extension == kModeExtensionMidSide;
    for (int gr = 0; gr < settings.granules; ++gr) {
      fa->mask_ratio[gr] = ms_switch_ratio[gr];
      fa->ener_ratio[gr] = storage.side_energy_share[gr];
      for (int ch = 0; ch < settings.out_channels; ++ch) {
        fa->encoder_block_type[gr][ch] = the_side_info.gr[gr][ch].block_type;
        std::memcpy(fa->encoder_mdct[gr][ch], storage.spectrum[gr][ch], sizeof fa->encoder_mdct[gr][ch]);
        if (ms_entries) {
          fa->pe[gr][ch] = fa->pe[gr][ch + 2];
          fa->window_energy_ratio[gr][ch] = fa->window_energy_ratio[gr][ch + 2];
          std::memcpy(fa->fft_energy[gr][ch], fa->fft_energy[gr][ch + 2], sizeof fa->fft_energy[gr][ch]);
        }
      }
    }
  }
}

void fill_analyzer_input(const int16_t* left, const int16_t* right) {
  if (frame_analysis* fa = analysis_target()) {
    const int kept_from = settings.granules == 2 ? 1152 : 576;
    for (int ch = 0; ch < settings.out_channels; ++ch) {
      std::memmove(fa->input_pcm[ch], fa->input_pcm[ch] + kept_from, kAnalyzerKeptSamples * sizeof(double));
      const int16_t* in = ch == 0 ? left : right;
      for (int j = 0; j < kAnalyzerNewSamples; ++j) fa->input_pcm[ch][kAnalyzerKeptSamples + j] = in[j];
    }
  }
}

}  // namespace

int encode_frame(const int16_t* left, const int16_t* right, uint8_t* out) {
  frame_header& header = the_frame_header;
  const int frame_samples = kGranuleLines * settings.granules;
  const int kbps = kbps_table[header.version_id][header.layer - 1][header.bitrate_index];
  const double rate_khz = samplerate_khz_table[header.version_id][header.samplerate_index];

  std::memset(&storage, 0, sizeof storage);
  header.mode_extension = 0;
  if (settings.frame_num == 0) {
    bits_sent = 0;
    slot_bits = kBitsPerSlot;
    const double nominal_bytes = static_cast<double>(kbps * frame_samples) / (8.0 * rate_khz);
    padding_fraction = nominal_bytes - std::trunc(nominal_bytes);
    padding_accumulator = -padding_fraction;
    header.padding_bit = std::fabs(padding_fraction) < kNoPaddingFraction ? 0 : 1;
  }
  const int ms_allowed = settings.mode == MODE_JOINT_STEREO && header.version_id == 1 && settings.out_channels == 2;
  decide_padding(header);

  if (!settings.run_analyzer && !settings.silent && the_encoder.progress != nullptr) {
    const int every = header.version_id == 1 ? kStatusEveryMpeg1 : kStatusEveryMpeg2;
    if (settings.frame_num % every == 0) {
      progress_show_frame(the_encoder.progress, &header, settings.frame_num, settings.total_frames,
                          the_encoder.bitrate_frame_counts);
    }
  }

  run_model(left, right, header, ms_allowed);
  for (int gr = 0; gr < settings.granules; ++gr) {
    for (int ch = 0; ch < settings.out_channels; ++ch) {
      granule_info& gi = the_side_info.gr[gr][ch];
      gi.mixed_block_flag = 0;
      gi.window_switching_flag = gi.block_type != 0 ? 1 : 0;
    }
  }
  compute_spectrum(left, right, storage.spectrum, &the_side_info);
  decide_mid_side(header, ms_allowed);
  fill_analyzer_spectrum(header);

  const bool ms_masking = header.mode_extension == kModeExtensionMidSide && settings.ms_thresholds;
  if (settings.vbr) {
    quant_vbr_frame(&the_encoder.quant, &settings, &header, ms_masking ? storage.pe_ms : storage.pe_lr,
                    ms_switch_ratio, storage.spectrum, ms_masking ? storage.masking_ms : storage.masking_lr,
                    &the_side_info, storage.ix, storage.scalefacs, analysis_target());
  } else {
    quant_cbr_frame(&the_encoder.quant, &settings, &header, ms_masking ? storage.pe_ms : storage.pe_lr,
                    ms_switch_ratio, storage.spectrum, ms_masking ? storage.masking_ms : storage.masking_lr,
                    &the_side_info, storage.ix, storage.scalefacs, analysis_target());
  }
  the_encoder.bitrate_frame_counts[header.bitrate_index] += 1;

  int bits_per_frame = 0, mean_bits = 0;
  compute_frame_bits(&settings, &header, &bits_per_frame, &mean_bits);
  const codec_status written =
      write_l3_frame(&the_encoder.formatter, &the_encoder.side_info_queue, &the_encoder.output_bits, &settings,
                     &sfb_bounds, bits_per_frame, &header, storage.ix, &the_side_info, storage.scalefacs);
  print_stuffing_fills(the_encoder.formatter.stuffing_fills);
  if (!written.ok()) exit_on_codec_fault(written);

  // The buffer's total is 32 bits wide; the difference is right across its wrap as well.
  const uint32_t frame_bits = the_encoder.output_bits.bit_total - static_cast<uint32_t>(bits_sent);
  if (frame_bits % slot_bits != 0) {
    std::fprintf(stderr, "Sent %ld bits = %ld slots plus %ld\n", static_cast<long>(frame_bits),
                 static_cast<long>(frame_bits / 8), static_cast<long>(frame_bits % 8));
  }
  bits_sent += frame_bits;
  // The caller's buffer has room for this many bytes and no more.
  VELK_CHECK_OR_EXIT(bs_complete_bytes(&the_encoder.output_bits) <= kMaxFrameOutputBytes, "a frame added more bytes than its output bound");
  const int bytes = bs_copy_out(out, &the_encoder.output_bits);
  bs_rewind(&the_encoder.output_bits);
  if (settings.write_vbr_tag) xing_add_frame_pos(&the_encoder.xing, static_cast<int>(bits_sent / 8));

  fill_analyzer_input(left, right);
  settings.frame_num += 1;
  return bytes;
}
