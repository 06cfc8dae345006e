/*
 * Builds one Layer III frame per encode_frame call; frame_driver_init must run first to set the
 * padding fraction and clear the bit count and switch ratios. Each frame runs in a fixed order:
 * padding, psychoacoustic model or fixed entropy, window flags, filterbank spectrum, mid/side
 * choice, CBR or VBR quantisation, formatting, then copy-out of the complete bytes and the Xing
 * seek position. Only the switch ratios, the padding accumulator and bits_sent in enc->driver
 * carry over between frames. A failing step leaves its status in enc->fault and the call returns
 * 0.
 */
#include "encoder/frame_driver.h"

#include <cmath>
#include <cstring>

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/xing_header.h"
#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "layer3/frame_analysis.h"
#include "layer3/mpeg_tables.h"
#include "psy_model/psy_model.h"
#include "quantization/quant_frame.h"
#include "signal_path/filterbank.h"

namespace {

// A slot is one byte, so a frame whose bit count is not a multiple of 8 is flagged in the report.
constexpr int kBitsPerSlot = 8;
// Fractional frame lengths below this are treated as whole bytes when the first frame's padding
// bit is set.
constexpr double kNoPaddingFraction = 1e-9;
// The model looks at the samples 304 ahead of each granule's start (the filterbank's delay).
constexpr int kModelSampleOffset = 304;
// A frame goes mid/side when the model's switch ratios around it average below this.
constexpr double kMidSideSwitchLimit = 0.35;
// Perceptual entropy given to every granule when the model is switched off.
constexpr double kFixedPerceptualEntropy = 700.0;
// The analyzer's input window: the tail of the previous frame, then the new samples.
constexpr int kAnalyzerKeptSamples = 272;
constexpr int kAnalyzerNewSamples = 1328;

// Mode 0 never pads and mode 1 always pads. Otherwise the accumulator spreads padded frames so the
// average frame length matches the nominal one. For example, with fraction 0.959 the accumulator
// starts at -0.959 and gains 0.041 on each padded frame. Once it climbs above -0.041, one frame
// goes unpadded and 0.959 is taken back off.
void decide_padding(frame_driver_state& d, const encoder_settings& settings, frame_header& header) {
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
  // VBR and reservoir-less streams never pad in the default mode.
  if (settings.vbr || settings.no_reservoir) {
    header.padding_bit = 0;
  } else if (d.padding_fraction == 0.0) {
    // Frames of a whole number of bytes keep the bit of the first frame.
  } else if (d.padding_accumulator > d.padding_fraction - 1.0) {
    d.padding_accumulator -= d.padding_fraction;
    header.padding_bit = 0;
  } else {
    d.padding_accumulator += 1.0 - d.padding_fraction;
    header.padding_bit = 1;
  }
}

// False, with the model's fault in the encoder's, when the model cannot go on.
bool run_model(encoder_state* enc, const int16_t* left, const int16_t* right, int ms_allowed) {
  const encoder_settings& settings = enc->settings;
  frame_driver_state& d = enc->driver;
  frame_storage& s = d.storage;
  // Without the model, every granule is a long block (block_type 0) and gets the same fixed
  // entropy.
  if (!settings.use_psy_model) {
    for (int gr = 0; gr < settings.granules; ++gr) {
      for (int ch = 0; ch < settings.out_channels; ++ch) {
        enc->side_info.gr[gr][ch].block_type = 0;
        s.pe_lr[gr][ch] = kFixedPerceptualEntropy;
      }
    }
    return true;
  }
  // The previous frame's last ratio is saved before the loop overwrites the ratios.
  // decide_mid_side uses it as the neighbour before the frame.
  s.ms_switch_ratio_previous = d.ms_switch_ratio[settings.granules - 1];
  for (int gr = 0; gr < settings.granules; ++gr) {
    // Each granule's model window starts one granule further on, shifted by the filterbank delay,
    // so the model sees the samples the filterbank will use.
    const int offset = kGranuleLines * gr + kModelSampleOffset;
    const int16_t* const pcm[2] = {left + offset, right + offset};
    const codec_status st = psy_analyze_granule(&enc->psy_model, &settings, pcm, gr, &enc->header, ms_allowed,
                                                &d.ms_switch_ratio[gr], &s.ms_switch_ratio_ahead, &s.side_energy_share[gr],
                                                s.masking_lr, s.masking_ms, s.pe_lr[gr], s.pe_ms[gr], s.block_type_out,
                                                enc->observer);
    // On a fault, the block types of later granules still hold the previous frame's values;
    // encode_frame returns 0 and the frame is abandoned.
    if (!st.ok()) {
      enc->fault = st;
      return false;
    }
    for (int ch = 0; ch < settings.out_channels; ++ch) enc->side_info.gr[gr][ch].block_type = s.block_type_out[ch];
  }
  return true;
}

// Mid/side needs both channels to have equal block types in every granule. The average of four
// ratios (this frame's two, the one before and the one ahead) must also be below 0.35. For
// example, 0.2, 0.3, 0.4 and 0.4 average 0.325, so mid/side is chosen. ms_forced sets it even when
// ms_allowed is false.
void decide_mid_side(encoder_state* enc, int ms_allowed) {
  const encoder_settings& settings = enc->settings;
  const frame_driver_state& d = enc->driver;
  frame_header& header = enc->header;
  if (ms_allowed) {
    bool same_blocks = true;
    for (int gr = 0; gr < settings.granules; ++gr) {
      same_blocks = same_blocks && enc->side_info.gr[gr][0].block_type == enc->side_info.gr[gr][1].block_type;
    }
    if (same_blocks && (d.ms_switch_ratio[0] + d.ms_switch_ratio[1] + d.storage.ms_switch_ratio_previous +
                        d.storage.ms_switch_ratio_ahead) * 0.25 < kMidSideSwitchLimit) {
      header.mode_extension = kModeExtensionMidSide;
    }
  }
  if (settings.ms_forced) header.mode_extension = kModeExtensionMidSide;
}

// When an analyzer record is attached, it copies the ratios, block types and spectrum into it. In
// a mid/side frame with ms_thresholds set, the model entries at channel index 2 and 3 replace
// those at 0 and 1.
void fill_analyzer_spectrum(const encoder_state* enc) {
  if (frame_analysis* fa = enc->observer) {
    const encoder_settings& settings = enc->settings;
    const frame_driver_state& d = enc->driver;
    const bool ms_entries = settings.ms_thresholds && enc->header.mode_extension == kModeExtensionMidSide;
    for (int gr = 0; gr < settings.granules; ++gr) {
      fa->mask_ratio[gr] = d.ms_switch_ratio[gr];
      fa->ener_ratio[gr] = d.storage.side_energy_share[gr];
      for (int ch = 0; ch < settings.out_channels; ++ch) {
        fa->encoder_block_type[gr][ch] = enc->side_info.gr[gr][ch].block_type;
        std::memcpy(fa->encoder_mdct[gr][ch], d.storage.spectrum[gr][ch], sizeof fa->encoder_mdct[gr][ch]);
        if (ms_entries) {
          fa->pe[gr][ch] = fa->pe[gr][ch + 2];
          fa->window_energy_ratio[gr][ch] = fa->window_energy_ratio[gr][ch + 2];
          std::memcpy(fa->fft_energy[gr][ch], fa->fft_energy[gr][ch + 2], sizeof fa->fft_energy[gr][ch]);
        }
      }
    }
  }
}

// Shifts 272 samples, starting one frame length into the previous window, to the front, then
// appends 1328 new samples. With two granules, entries 1152..1423 move to 0..271.
void fill_analyzer_input(const encoder_state* enc, const int16_t* left, const int16_t* right) {
  if (frame_analysis* fa = enc->observer) {
    const encoder_settings& settings = enc->settings;
    const int kept_from = settings.granules == 2 ? 1152 : 576;
    for (int ch = 0; ch < settings.out_channels; ++ch) {
      std::memmove(fa->input_pcm[ch], fa->input_pcm[ch] + kept_from, kAnalyzerKeptSamples * sizeof(double));
      const int16_t* in = ch == 0 ? left : right;
      for (int j = 0; j < kAnalyzerNewSamples; ++j) fa->input_pcm[ch][kAnalyzerKeptSamples + j] = in[j];
    }
  }
}

}  // namespace

// Reads the bitrate and sample-rate indexes already in the header, so those must be chosen before
// this call.
void frame_driver_init(frame_driver_state* driver, const encoder_settings* settings, frame_header* header) {
  frame_driver_state& d = *driver;
  std::memset(d.ms_switch_ratio, 0, sizeof d.ms_switch_ratio);
  std::memset(&d.storage, 0, sizeof d.storage);
  d.report = frame_report{};
  const int frame_samples = kGranuleLines * settings->granules;
  const int kbps = kbps_table[header->version_id][header->layer - 1][header->bitrate_index];
  const double rate_khz = samplerate_khz_table[header->version_id][header->samplerate_index];
  d.bits_sent = 0;
  d.slot_bits = kBitsPerSlot;
  // The nominal frame length in bytes is kbps × samples / (8 × kHz). For example, 128 × 1152 / (8
  // × 44.1) = 417.959, which leaves a fraction of 0.959.
  const double nominal_bytes = static_cast<double>(kbps * frame_samples) / (8.0 * rate_khz);
  d.padding_fraction = nominal_bytes - std::trunc(nominal_bytes);
  d.padding_accumulator = -d.padding_fraction;
  header->padding_bit = std::fabs(d.padding_fraction) < kNoPaddingFraction ? 0 : 1;
}

int encode_frame(encoder_state* enc, const int16_t* left, const int16_t* right, uint8_t* out) {
  const encoder_settings& settings = enc->settings;
  frame_header& header = enc->header;
  frame_driver_state& d = enc->driver;
  frame_storage& storage = d.storage;

  // Storage is cleared each frame, so nothing computed from a previous frame's spectrum or masking
  // can leak into this one.
  std::memset(&storage, 0, sizeof storage);
  d.report = frame_report{};
  // Mode extension starts at 0 each frame, so mid/side has to be chosen again for every frame.
  header.mode_extension = 0;
  // Mid/side is only considered for joint stereo with version_id 1 and two output channels.
  const int ms_allowed = settings.mode == MODE_JOINT_STEREO && header.version_id == 1 && settings.out_channels == 2;
  decide_padding(d, settings, header);

  if (!run_model(enc, left, right, ms_allowed)) return 0;
  for (int gr = 0; gr < settings.granules; ++gr) {
    for (int ch = 0; ch < settings.out_channels; ++ch) {
      granule_info& gi = enc->side_info.gr[gr][ch];
      gi.mixed_block_flag = 0;
      // Flags derive from the block types the model just chose, so this loop must follow run_model
      // and precede compute_spectrum. Mixed blocks are never used.
      gi.window_switching_flag = gi.block_type != 0 ? 1 : 0;
    }
  }
  compute_spectrum(&enc->filterbank, &settings, left, right, storage.spectrum, &enc->side_info);
  decide_mid_side(enc, ms_allowed);
  fill_analyzer_spectrum(enc);

  const bool ms_masking = header.mode_extension == kModeExtensionMidSide && settings.ms_thresholds;
  if (settings.vbr) {
    quant_vbr_frame(&enc->quant, &settings, &header, ms_masking ? storage.pe_ms : storage.pe_lr, d.ms_switch_ratio,
                    storage.spectrum, ms_masking ? storage.masking_ms : storage.masking_lr, &enc->side_info, storage.ix,
                    storage.scalefacs, enc->observer);
  } else {
    quant_cbr_frame(&enc->quant, &settings, &header, ms_masking ? storage.pe_ms : storage.pe_lr, d.ms_switch_ratio,
                    storage.spectrum, ms_masking ? storage.masking_ms : storage.masking_lr, &enc->side_info, storage.ix,
                    storage.scalefacs, enc->observer);
  }
  // This counts the bitrate index as the quantisation loop left it in the header.
  enc->bitrate_frame_counts[header.bitrate_index] += 1;

  int bits_per_frame = 0, mean_bits = 0;
  compute_frame_bits(&settings, &header, &bits_per_frame, &mean_bits);
  const codec_status written =
      write_l3_frame(&enc->formatter, &enc->side_info_queue, &enc->output_bits, &settings, &enc->sfb_bounds,
                     bits_per_frame, &header, storage.ix, &enc->side_info, storage.scalefacs);
  // The stuffing report is taken before the fault check, so it describes even a frame whose
  // formatting failed.
  d.report.stuffing = enc->formatter.stuffing_fills;
  if (!written.ok()) {
    enc->fault = written;
    return 0;
  }

  // The buffer's total is 32 bits wide; the difference is right across its wrap as well.
  const uint32_t frame_bits = enc->output_bits.bit_total - static_cast<uint32_t>(d.bits_sent);
  // A frame that is not a whole number of bytes is reported, but is still counted and sent.
  if (frame_bits % d.slot_bits != 0) {
    d.report.partial_slot = true;
    d.report.frame_bits = frame_bits;
  }
  d.bits_sent += frame_bits;
  // The caller's buffer has room for this many bytes and no more.
  if (!VELK_CHECK(&enc->fault, bs_complete_bytes(&enc->output_bits) <= kMaxFrameOutputBytes,
                  "a frame added more bytes than its output bound")) {
    return 0;
  }
  // The complete bytes go to `out`, and the buffer is rewound for the next frame.
  const int bytes = bs_copy_out(out, &enc->output_bits);
  bs_rewind(&enc->output_bits);
  // Each frame's end position in bytes is recorded for the seek table; bits_sent now includes this
  // frame.
  if (settings.write_vbr_tag) {
    // The reserved header frame leaves with the first frame's bytes.
    if (enc->frame_num == 0) xing_match_first_frame(&enc->xing, out, bytes);
    xing_add_frame_pos(&enc->xing, static_cast<int>(d.bits_sent / 8));
  }

  fill_analyzer_input(enc, left, right);
  // The frame counter advances last, so the frame_num == 0 test above only matches the first
  // frame.
  enc->frame_num += 1;
  return bytes;
}
