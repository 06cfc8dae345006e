// One frame's analysis data for the frame analyzer, as plain values: what the encoder, the
// model and the decoder computed for the frame. Its writers fill it only through an observer
// pointer they are handed; this header needs nothing else, so that the decoder can fill it
// without knowing the encoder's settings.
#pragma once

// Index names: gr granule 0..1, ch encoded channel 0..1, chn model channel 0..3 (left,
// right, mid, side). Short-block arrays of 39 are indexed 3 * band + window.
struct frame_analysis {
  int frame_number;
  int decoded_frame_number;
  int samples_read;
  double frame_time;
  double input_pcm[2][1600];
  double decoded_pcm[2][1776];
  double encoder_mdct[2][2][576];
  double decoder_mdct[2][2][576];
  double mask_ratio[2];
  double ener_ratio[2];
  double fft_energy[2][4][1024];
  double pe[2][4];
  double sfb_threshold[2][4][22];
  double sfb_energy[2][4][22];
  double sfb_threshold_short[2][4][39];
  double sfb_energy_short[2][4][39];
  double window_energy_ratio[2][4];
  double decoder_sfb_amp[2][2][22];
  double decoder_sfb_amp_short[2][2][39];
  double encoder_sfb_amp[2][2][22];
  double encoder_sfb_amp_short[2][2][39];
  int encoder_global_gain[2][2];
  int decoder_global_gain[2][2];
  int subblock_gain[2][2][3];
  double sfb_distortion[2][2][22];
  double sfb_distortion_short[2][2][39];
  int distorted_bands[2][2];
  double total_noise[2][2];
  double max_noise[2][2];
  double over_noise[2][2];
  int encoder_block_type[2][2];
  int scalefac_scale[2][2];
  int decoder_block_type[2][2];
  int mixed_block_flag[2][2];
  int decoder_part2_3_length[2][2];
  int encoder_part2_3_length[2][2];
  int frame_samples;
  int channels;
  int joint_stereo;
  int ms_stereo;
  int i_stereo;
  int emphasis;
  int bitrate_kbps;
  int sample_rate;
  int main_data_begin;
  int scfsi[2];
  int half_mean_bits;
  int reservoir_bits;
  int decoder_frame_bits;
  // Per granule: the decoder had nothing of it to decode and gave silence in its place (its
  // decoder fields are then zero, not the frame before's).
  int decoder_silenced[2];
  // Where the damage lies that MP3 input put this frame's silence in place of: the byte
  // offset its warning names. Every record starts at -1, no such silence.
  long long damaged_input_offset;
  // MP3 input: the frame's header was damaged in one bit, which the chain of frames set back.
  int header_mended;
};
