#include "tools/music_source.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kMusicRateHz;

// splitmix64: small, fast and fully defined here, so that a seed means the same song with
// every standard library.
struct music_rng {
  uint64_t state;
};

uint64_t rng_next(music_rng* rng) {
  uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform in [0, 1) with the 53 bits of a double.
double rng_uniform(music_rng* rng) { return static_cast<double>(rng_next(rng) >> 11) * 0x1.0p-53; }
double rng_range(music_rng* rng, double low, double high) { return low + (high - low) * rng_uniform(rng); }
int rng_int(music_rng* rng, int count) { return static_cast<int>(rng_uniform(rng) * count); }
bool rng_chance(music_rng* rng, double probability) { return rng_uniform(rng) < probability; }
// Zero mean, unit variance, flat spectrum: the raw material of every noise-like sound.
double rng_noise(music_rng* rng) { return (2.0 * rng_uniform(rng) - 1.0) * std::sqrt(3.0); }

// Each part of the song draws from its own stream, so that changing one part's choices
// leaves the others as they were.
music_rng rng_stream(uint64_t seed, uint64_t part) {
  music_rng mixer{seed ^ (part * 0xD1B54A32D192ED03ull)};
  return music_rng{rng_next(&mixer)};
}

struct stereo_buffer {
  std::vector<double> left, right;
};

// Second-order sections after R. Bristow-Johnson's audio-EQ cookbook.
enum class filter_kind { lowpass, highpass, bandpass };
struct biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

void biquad_tune(biquad* f, filter_kind kind, double freq_hz, double q) {
  const double w = 2 * kPi * std::min(freq_hz, 0.45 * kRate) / kRate;
  const double alpha = std::sin(w) / (2 * q);
  const double cosw = std::cos(w);
  const double a0 = 1 + alpha;
  double b0 = 0, b1 = 0, b2 = 0;
  switch (kind) {
    case filter_kind::lowpass:
      b0 = b2 = (1 - cosw) / 2;
      b1 = 1 - cosw;
      break;
    case filter_kind::highpass:
      b0 = b2 = (1 + cosw) / 2;
      b1 = -(1 + cosw);
      break;
    case filter_kind::bandpass:  // 0 dB at the centre
      b0 = alpha;
      b1 = 0;
      b2 = -alpha;
      break;
  }
  f->b0 = b0 / a0;
  f->b1 = b1 / a0;
  f->b2 = b2 / a0;
  f->a1 = -2 * cosw / a0;
  f->a2 = (1 - alpha) / a0;
}

double biquad_run(biquad* f, double x) {
  const double y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 - f->a1 * f->y1 - f->a2 * f->y2;
  f->x2 = f->x1;
  f->x1 = x;
  f->y2 = f->y1;
  f->y1 = y;
  return y;
}

// Where a sound sits: equal-power panning, and the far channel hearing it up to a quarter
// of a millisecond later, as two microphones a little apart would.
constexpr int kMaxSpreadSamples = 12;
struct placement {
  double left_gain = 0, right_gain = 0;
  size_t left_delay = 0, right_delay = 0;
};

placement place(double pan, double gain) {
  placement p;
  p.left_gain = gain * std::cos(pan * kPi / 2);
  p.right_gain = gain * std::sin(pan * kPi / 2);
  const auto delay = static_cast<size_t>(std::lround(std::fabs(pan - 0.5) * 2 * kMaxSpreadSamples));
  (pan < 0.5 ? p.right_delay : p.left_delay) = delay;
  return p;
}

// Adds one sample of a sound to the mix and, scaled by `send`, to the room's input.
struct bus {
  stereo_buffer* mix;
  stereo_buffer* room;
};

void put(const bus& out, const placement& p, double send, size_t i, double v) {
  const size_t n = out.mix->left.size();
  if (i + p.left_delay < n) {
    out.mix->left[i + p.left_delay] += v * p.left_gain;
    out.room->left[i + p.left_delay] += send * v * p.left_gain;
  }
  if (i + p.right_delay < n) {
    out.mix->right[i + p.right_delay] += v * p.right_gain;
    out.room->right[i + p.right_delay] += send * v * p.right_gain;
  }
}

size_t sample_at(double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * kRate); }

// A pitched note: harmonics up to top_hz falling as k^-tilt, an attack-decay-sustain
// envelope with an exponential release after note-off, vibrato that sets in after a delay,
// and upper harmonics that die away faster for plucked sounds.
struct tone_params {
  double start_s = 0, length_s = 0;
  double f0_hz = 440;
  double attack_s = 0.01, decay_s = 0.3, sustain = 1, release_s = 0.1;
  double tilt = 1, top_hz = 8000;
  double damping_per_s = 0;
  double vibrato_depth = 0, vibrato_hz = 5.5, vibrato_delay_s = 0;
  double gain = 0.1, pan = 0.5, send = 0;
};

constexpr int kMaxHarmonics = 64;

// The envelope while the note is held: a straight rise, then a decay towards the sustain.
double held_level(const tone_params& tone, double t) {
  if (t < tone.attack_s) return t / tone.attack_s;
  return tone.sustain + (1 - tone.sustain) * std::exp(-(t - tone.attack_s) / tone.decay_s);
}

void render_tone(const bus& out, const tone_params& tone, double vibrato_phase) {
  const double top = std::min(tone.top_hz, 0.45 * kRate);
  const int harmonics = std::clamp(static_cast<int>(top / (tone.f0_hz * (1 + tone.vibrato_depth))), 1, kMaxHarmonics);
  double amplitude[kMaxHarmonics], fade[kMaxHarmonics], fade_step[kMaxHarmonics];
  double power = 0;
  for (int k = 1; k <= harmonics; ++k) {
    amplitude[k - 1] = std::pow(k, -tone.tilt);
    power += amplitude[k - 1] * amplitude[k - 1];
    fade[k - 1] = 1;
    fade_step[k - 1] = std::exp(-tone.damping_per_s * k / kRate);
  }
  const double norm = 1 / std::sqrt(power);
  const placement where = place(tone.pan, tone.gain * norm);

  const size_t first = sample_at(tone.start_s);
  const size_t end = std::min(out.mix->left.size(), sample_at(tone.start_s + tone.length_s + 7 * tone.release_s));
  const double level_at_off = held_level(tone, tone.length_s);
  double phase = 0;
  for (size_t i = first; i < end; ++i) {
    const double t = static_cast<double>(i - first) / kRate;
    const double level =
        t < tone.length_s ? held_level(tone, t) : level_at_off * std::exp(-(t - tone.length_s) / tone.release_s);
    const double onset = std::clamp((t - tone.vibrato_delay_s) / 0.25, 0.0, 1.0);
    const double vibrato = tone.vibrato_depth * onset * std::sin(2 * kPi * tone.vibrato_hz * t + vibrato_phase);
    phase += 2 * kPi * tone.f0_hz * (1 + vibrato) / kRate;
    if (phase > 2 * kPi) phase -= 2 * kPi;
    // sin(k phase) by the Chebyshev recurrence, one sine and one cosine per sample.
    const double twice_cos = 2 * std::cos(phase);
    double below = 0, current = std::sin(phase), sum = 0;
    for (int k = 0; k < harmonics; ++k) {
      sum += amplitude[k] * fade[k] * current;
      fade[k] *= fade_step[k];
      const double next = twice_cos * current - below;
      below = current;
      current = next;
    }
    put(out, where, tone.send, i, level * sum);
  }
}

// A struck, unpitched or half-pitched sound: filtered noise with its own decay, and a body
// tone gliding from tone_start_hz down to tone_end_hz (a drum's skin), both starting within
// a millisecond or two.
struct hit_params {
  double start_s = 0, attack_s = 0.001;
  double noise_gain = 0, noise_decay_s = 0.1, highpass_hz = 20, lowpass_hz = 20000;
  double tone_gain = 0, tone_start_hz = 100, tone_end_hz = 100, sweep_s = 0.05, tone_decay_s = 0.1;
  double gain = 0.1, pan = 0.5, send = 0;
};

// A hit lasts six of its longest decay times, some 52 dB down, and then fades out. Left to
// trail on, a quiet noise tail costs the encoder nearly as many bits in every frame it
// reaches as the hit itself, where in a record the rest of the mix covers it.
constexpr double kHitDecays = 6;

void render_hit(const bus& out, music_rng* rng, const hit_params& hit) {
  biquad highpass, lowpass;
  biquad_tune(&highpass, filter_kind::highpass, hit.highpass_hz, 0.707);
  biquad_tune(&lowpass, filter_kind::lowpass, hit.lowpass_hz, 0.707);
  const placement where = place(hit.pan, hit.gain);
  const double longest = std::max(hit.noise_gain > 0 ? hit.noise_decay_s : 0, hit.tone_gain > 0 ? hit.tone_decay_s : 0);
  const size_t first = sample_at(hit.start_s);
  const double length_s = hit.attack_s + kHitDecays * longest;
  const size_t end = std::min(out.mix->left.size(), first + sample_at(length_s));
  double phase = 0;
  for (size_t i = first; i < end; ++i) {
    const double t = static_cast<double>(i - first) / kRate;
    const double rise = std::min(1.0, t / hit.attack_s);
    const double after = std::max(0.0, t - hit.attack_s);
    double v = 0;
    if (hit.noise_gain > 0) {
      v += hit.noise_gain * std::exp(-after / hit.noise_decay_s) *
           biquad_run(&lowpass, biquad_run(&highpass, rng_noise(rng)));
    }
    if (hit.tone_gain > 0) {
      const double f = hit.tone_end_hz + (hit.tone_start_hz - hit.tone_end_hz) * std::exp(-t / hit.sweep_s);
      phase += 2 * kPi * f / kRate;
      v += hit.tone_gain * std::exp(-after / hit.tone_decay_s) * std::sin(phase);
    }
    // The last quarter fades out, so that the sound ends instead of trailing away as a long
    // quiet noise.
    const double left_s = length_s - t;
    const double fall = left_s < 0.25 * length_s ? std::sin(0.5 * kPi * left_s / (0.25 * length_s)) : 1.0;
    put(out, where, hit.send, i, rise * fall * v);
  }
}

// Vowel formants of an adult voice (F1, F2, F3 in Hz).
constexpr double kVowelFormantsHz[][3] = {
    {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}, {660, 1720, 2410},
};
constexpr int kVowels = sizeof kVowelFormantsHz / sizeof kVowelFormantsHz[0];
constexpr double kFormantGain[3] = {1.0, 0.5, 0.3};

struct syllable {
  double start_s, length_s;
  int vowel;
  double fricative_s;   // hiss before the vowel, 0 for none
  double fricative_hz;  // its centre: "s" high, "sh" lower
  bool plosive;         // a click of broadband noise at the vowel's onset
};

// A spoken phrase: a voiced source whose pitch falls through the phrase, shaped by
// formants that glide from vowel to vowel, syllables of 120 to 280 ms, fricatives and
// plosives between them.
void render_phrase(const bus& out, music_rng* rng, double start_s, double length_s, double pitch_hz, double gain) {
  std::vector<syllable> syllables;
  for (double t = start_s; t < start_s + length_s;) {
    syllable s{};
    s.fricative_s = rng_chance(rng, 0.25) ? rng_range(rng, 0.05, 0.12) : 0;
    s.fricative_hz = rng_chance(rng, 0.5) ? 6500 : 3200;
    s.plosive = s.fricative_s == 0 && rng_chance(rng, 0.25);
    s.start_s = t + s.fricative_s;
    s.length_s = rng_range(rng, 0.12, 0.28);
    s.vowel = rng_int(rng, kVowels);
    syllables.push_back(s);
    t = s.start_s + s.length_s + rng_range(rng, 0.0, 0.06);
  }
  const placement where = place(rng_range(rng, 0.45, 0.55), gain);
  biquad formant[3], fricative_band;
  double formant_hz[3] = {kVowelFormantsHz[0][0], kVowelFormantsHz[0][1], kVowelFormantsHz[0][2]};
  const size_t first = sample_at(start_s);
  const syllable& last = syllables.back();
  const size_t end = std::min(out.mix->left.size(), sample_at(last.start_s + last.length_s + 0.1));
  size_t current = 0;
  double phase = 0;
  for (size_t i = first; i < end; ++i) {
    const double t = static_cast<double>(i) / kRate;
    while (current + 1 < syllables.size() && t >= syllables[current + 1].start_s - syllables[current + 1].fricative_s) {
      ++current;
    }
    const syllable& s = syllables[current];
    // Formants glide towards the vowel's in about 30 ms; the filters are retuned every 32 samples.
    if ((i - first) % 32 == 0) {
      for (int f = 0; f < 3; ++f) {
        formant_hz[f] += (kVowelFormantsHz[s.vowel][f] - formant_hz[f]) * (1 - std::exp(-32 / (0.03 * kRate)));
        biquad_tune(&formant[f], filter_kind::bandpass, formant_hz[f], 6 + 2 * f);
      }
      biquad_tune(&fricative_band, filter_kind::bandpass, s.fricative_hz, 2);
    }
    // The voiced source: harmonics falling 6 dB per octave up to 5 kHz, the pitch sinking by a
    // fifth of itself through the phrase and wavering with each syllable.
    const double through = (t - start_s) / length_s;
    const double pitch = pitch_hz * (1.1 - 0.2 * through) * (1 + 0.05 * std::sin(2 * kPi * 3 * t));
    phase += 2 * kPi * pitch / kRate;
    if (phase > 2 * kPi) phase -= 2 * kPi;
    const int harmonics = std::min(40, static_cast<int>(3000 / pitch));
    const double twice_cos = 2 * std::cos(phase);
    double below = 0, now = std::sin(phase), source = 0;
    for (int k = 1; k <= harmonics; ++k) {
      source += now / k;
      const double next = twice_cos * now - below;
      below = now;
      now = next;
    }
    const double in_vowel = t - s.start_s;
    double voiced = 0;
    if (in_vowel >= 0 && in_vowel < s.length_s + 0.04) {
      voiced = std::min(1.0, in_vowel / 0.015) * (in_vowel < s.length_s ? 1.0 : 1 - (in_vowel - s.length_s) / 0.04);
    }
    double v = 0;
    for (int f = 0; f < 3; ++f) v += kFormantGain[f] * biquad_run(&formant[f], voiced * source);
    const double noise = rng_noise(rng);
    const double in_fricative = t - (s.start_s - s.fricative_s);
    if (s.fricative_s > 0 && in_fricative >= 0 && in_fricative < s.fricative_s) {
      v += 0.25 * std::sin(kPi * in_fricative / s.fricative_s) * biquad_run(&fricative_band, noise);
    }
    if (s.plosive && in_vowel >= -0.002 && in_vowel < 0.012) v += 0.6 * std::exp(-(in_vowel + 0.002) / 0.004) * noise;
    put(out, where, 0.3, i, v);
  }
}

// What each four-bar section holds.
enum class section_kind { full, full_with_voice, breakdown, full_with_cymbals };

// The major scale in semitones above the tonic.
constexpr int kMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
// Chord progressions as scale degrees (0 = I), one chord a bar.
constexpr int kProgressions[][4] = {{0, 5, 3, 4}, {0, 3, 4, 3}, {5, 3, 0, 4}, {0, 4, 5, 3}};
constexpr int kProgressionCount = sizeof kProgressions / sizeof kProgressions[0];

int degree_semitones(int degree) { return kMajorScale[degree % 7] + 12 * (degree / 7); }
double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12); }

struct song_plan {
  double beat_s;
  int tonic;  // MIDI note of the bass's tonic, E1 to D#2
  int progression;
  std::vector<section_kind> sections;
};

constexpr int kBarsPerSection = 4;

song_plan plan_song(uint64_t seed, double seconds) {
  music_rng rng = rng_stream(seed, 1);
  song_plan plan;
  plan.beat_s = 60.0 / rng_range(&rng, 100, 128);
  plan.tonic = 28 + rng_int(&rng, 12);
  plan.progression = rng_int(&rng, kProgressionCount);
  const int sections = static_cast<int>(seconds / (plan.beat_s * 4 * kBarsPerSection)) + 1;
  // Songs start with the full band; then every kind of section comes once in each four, in
  // an order of the seed's choosing, so that even half a minute has them all.
  section_kind order[4] = {section_kind::full, section_kind::full_with_voice, section_kind::full_with_cymbals,
                           section_kind::breakdown};
  for (int s = 0; s < sections; ++s) {
    if (s % 4 == 0) {
      const int first = s == 0 ? 1 : 0;
      for (int i = 3; i > first; --i) std::swap(order[i], order[first + rng_int(&rng, i - first + 1)]);
    }
    plan.sections.push_back(order[s % 4]);
  }
  return plan;
}

section_kind section_of_bar(const song_plan& plan, int bar) { return plan.sections[bar / kBarsPerSection]; }
int chord_degree(const song_plan& plan, int bar) { return kProgressions[plan.progression][bar % 4]; }
int bars_of(const song_plan& plan) { return static_cast<int>(plan.sections.size()) * kBarsPerSection; }

void render_bass(const bus& out, const song_plan& plan, music_rng* rng) {
  const double eighth = plan.beat_s / 2;
  for (int bar = 0; bar < bars_of(plan); ++bar) {
    const int root = plan.tonic + degree_semitones(chord_degree(plan, bar)) % 12;
    const double bar_s = bar * 4 * plan.beat_s;
    if (section_of_bar(plan, bar) == section_kind::breakdown) {
      tone_params t;
      t.start_s = bar_s;
      t.length_s = 4 * plan.beat_s * 0.95;
      t.f0_hz = midi_hz(root);
      t.attack_s = 0.02, t.decay_s = 1.0, t.sustain = 0.6, t.release_s = 0.15;
      t.tilt = 2, t.top_hz = 1000, t.gain = 0.3;
      render_tone(out, t, 0);
      continue;
    }
    for (int step = 0; step < 8; ++step) {
      if (step > 0 && rng_chance(rng, 0.2)) continue;
      const double pick = rng_uniform(rng);
      const int note = root + (pick < 0.15 ? 7 : pick < 0.25 ? 12 : 0);
      tone_params t;
      t.start_s = bar_s + step * eighth + rng_range(rng, 0, 0.004);
      t.length_s = eighth * rng_range(rng, 0.6, 0.95);
      t.f0_hz = midi_hz(note);
      t.attack_s = 0.004, t.decay_s = 0.25, t.sustain = 0.5, t.release_s = 0.04;
      t.tilt = 1.6, t.top_hz = 1800, t.damping_per_s = 2;
      t.gain = 0.32 * rng_range(rng, 0.85, 1.0);
      render_tone(out, t, 0);
    }
  }
}

void render_pads(const bus& out, const song_plan& plan, music_rng* rng) {
  for (int bar = 0; bar < bars_of(plan); ++bar) {
    const int degree = chord_degree(plan, bar);
    for (int voice = 0; voice < 3; ++voice) {
      tone_params t;
      t.start_s = bar * 4 * plan.beat_s;
      t.length_s = 4 * plan.beat_s;
      t.f0_hz = midi_hz(plan.tonic + 24 + degree_semitones(degree + 2 * voice));
      t.attack_s = 0.12, t.decay_s = 1.5, t.sustain = 0.7, t.release_s = 0.35;
      t.tilt = 1.6, t.top_hz = 3000;
      t.vibrato_depth = 0.003, t.vibrato_hz = rng_range(rng, 4.5, 6.0);
      t.gain = section_of_bar(plan, bar) == section_kind::breakdown ? 0.08 : 0.05;
      t.pan = 0.2 + 0.3 * voice, t.send = 0.5;
      render_tone(out, t, rng_range(rng, 0, 2 * kPi));
    }
  }
}

// A sung or played melody: a random walk on the scale, notes from an eighth to a half bar,
// with rests, vibrato after the onset.
void render_lead(const bus& out, const song_plan& plan, music_rng* rng) {
  const double total_s = bars_of(plan) * 4 * plan.beat_s;
  const double lengths[] = {0.5, 1, 1, 1.5, 2};
  int degree = 7;
  for (double t = 4 * plan.beat_s; t < total_s;) {
    const double length = lengths[rng_int(rng, 5)] * plan.beat_s;
    degree = std::clamp(degree + rng_int(rng, 5) - 2, 3, 13);
    if (!rng_chance(rng, 0.2)) {
      tone_params tone;
      tone.start_s = t;
      tone.length_s = length * 0.9;
      tone.f0_hz = midi_hz(plan.tonic + 24 + degree_semitones(degree));
      tone.attack_s = 0.03, tone.decay_s = 0.4, tone.sustain = 0.8, tone.release_s = 0.08;
      tone.tilt = 1.7, tone.top_hz = 4000;
      tone.vibrato_depth = 0.006, tone.vibrato_hz = rng_range(rng, 5.0, 6.5), tone.vibrato_delay_s = 0.15;
      tone.gain = 0.11, tone.pan = rng_range(rng, 0.4, 0.6), tone.send = 0.4;
      render_tone(out, tone, rng_range(rng, 0, 2 * kPi));
    }
    t += length;
  }
}

// A plucked arpeggio of the chord in sixteenths, bright at the pluck and mellowing.
void render_arpeggio(const bus& out, const song_plan& plan, music_rng* rng) {
  const double sixteenth = plan.beat_s / 4;
  const int pattern[8] = {0, 2, 4, 7, 9, 7, 4, 2};
  for (int bar = 0; bar < bars_of(plan); ++bar) {
    const section_kind kind = section_of_bar(plan, bar);
    if (kind == section_kind::breakdown || kind == section_kind::full_with_voice) continue;
    for (int step = 0; step < 16; ++step) {
      tone_params t;
      t.start_s = bar * 4 * plan.beat_s + step * sixteenth + rng_range(rng, 0, 0.003);
      t.length_s = sixteenth * 1.5;
      t.f0_hz = midi_hz(plan.tonic + 36 + degree_semitones(chord_degree(plan, bar) + pattern[step % 8]));
      t.attack_s = 0.004, t.decay_s = 0.25, t.sustain = 0, t.release_s = 0.1;
      t.tilt = 1.5, t.top_hz = 4000, t.damping_per_s = 6;
      t.gain = 0.045 * (step % 4 == 0 ? 1.0 : 0.75) * rng_range(rng, 0.85, 1.0);
      t.pan = 0.72, t.send = 0.3;
      render_tone(out, t, 0);
    }
  }
}

void render_drums(const bus& out, const song_plan& plan, music_rng* rng) {
  const double eighth = plan.beat_s / 2;
  for (int bar = 0; bar < bars_of(plan); ++bar) {
    const section_kind kind = section_of_bar(plan, bar);
    const double bar_s = bar * 4 * plan.beat_s;
    const bool band = kind != section_kind::breakdown;
    if (bar % kBarsPerSection == 0 && kind == section_kind::full_with_cymbals) {
      hit_params crash;
      crash.start_s = bar_s;
      crash.noise_gain = 1, crash.noise_decay_s = 0.35, crash.highpass_hz = 3500, crash.lowpass_hz = 16000;
      crash.gain = 0.15, crash.pan = 0.35;
      render_hit(out, rng, crash);
    }
    for (int step = 0; step < 8; ++step) {
      const double at = bar_s + step * eighth + rng_range(rng, -0.003, 0.003);
      const double velocity = rng_range(rng, 0.85, 1.0);
      if (band && (step == 0 || step == 4 || (step == 5 && rng_chance(rng, 0.3)))) {
        hit_params kick;
        kick.start_s = at, kick.attack_s = 0.002;
        kick.tone_gain = 1, kick.tone_start_hz = 150, kick.tone_end_hz = 48;
        kick.sweep_s = 0.03, kick.tone_decay_s = 0.3;
        kick.noise_gain = 0.12, kick.noise_decay_s = 0.004, kick.highpass_hz = 1000, kick.lowpass_hz = 8000;
        kick.gain = 0.75 * velocity;
        render_hit(out, rng, kick);
      }
      if (band && (step == 2 || step == 6)) {
        hit_params snare;
        snare.start_s = at;
        snare.tone_gain = 0.4, snare.tone_start_hz = 190, snare.tone_end_hz = 170, snare.tone_decay_s = 0.08;
        snare.noise_gain = 1, snare.noise_decay_s = 0.045, snare.highpass_hz = 1500, snare.lowpass_hz = 7000;
        snare.gain = 0.42 * velocity, snare.pan = 0.52, snare.send = 0.2;
        render_hit(out, rng, snare);
      }
      const bool open = kind == section_kind::full_with_cymbals && step == 7;
      // Hats on the off-beats, left out under the voice.
      if (step % 2 == 0 || kind == section_kind::full_with_voice) continue;
      if (step == 1 || step == 5) continue;
      hit_params hat;
      hat.start_s = at, hat.attack_s = 0.003;
      hat.noise_gain = 1, hat.noise_decay_s = open ? 0.08 : 0.015, hat.highpass_hz = 7000, hat.lowpass_hz = 15000;
      hat.gain = 0.05 * velocity * (band ? 1.0 : 0.6), hat.pan = 0.65;
      render_hit(out, rng, hat);
    }
  }
}

void render_voice(const bus& out, const song_plan& plan, music_rng* rng) {
  const double section_s = kBarsPerSection * 4 * plan.beat_s;
  const double pitch = rng_range(rng, 110, 200);
  for (size_t s = 0; s < plan.sections.size(); ++s) {
    if (plan.sections[s] != section_kind::full_with_voice && plan.sections[s] != section_kind::breakdown) continue;
    for (double t = s * section_s + rng_range(rng, 0.1, 0.5); t < (s + 1) * section_s - 1.0;) {
      const double length = rng_range(rng, 1.5, 3.0);
      render_phrase(out, rng, t, length, pitch, 0.3);
      t += length + rng_range(rng, 0.8, 2.0);
    }
  }
}

// A small room after M. Schroeder: four damped feedback combs in parallel and two allpasses
// in series per channel, the right channel's delays a little longer so that the two tails
// differ.
struct comb {
  std::vector<double> line;
  size_t at = 0;
  double kept = 0;
};

double comb_run(comb* c, double x, double feedback, double damp) {
  const double y = c->line[c->at];
  c->kept = y * (1 - damp) + c->kept * damp;
  c->line[c->at] = x + c->kept * feedback;
  c->at = (c->at + 1) % c->line.size();
  return y;
}

double allpass_run(comb* a, double x) {
  const double delayed = a->line[a->at];
  const double y = delayed - x;
  a->line[a->at] = x + delayed * 0.5;
  a->at = (a->at + 1) % a->line.size();
  return y;
}

void render_room(const stereo_buffer& in, stereo_buffer* out) {
  constexpr size_t kCombSamples[4] = {1215, 1293, 1390, 1476};
  constexpr size_t kAllpassSamples[2] = {605, 480};
  constexpr size_t kRightExtra = 25;
  constexpr double kWet = 0.15;
  for (int channel = 0; channel < 2; ++channel) {
    const size_t extra = channel == 0 ? 0 : kRightExtra;
    comb combs[4], allpasses[2];
    for (int c = 0; c < 4; ++c) combs[c].line.assign(kCombSamples[c] + extra, 0.0);
    for (int a = 0; a < 2; ++a) allpasses[a].line.assign(kAllpassSamples[a] + extra, 0.0);
    const std::vector<double>& x = channel == 0 ? in.left : in.right;
    std::vector<double>& y = channel == 0 ? out->left : out->right;
    for (size_t i = 0; i < x.size(); ++i) {
      double wet = 0;
      for (comb& c : combs) wet += comb_run(&c, x[i] * 0.25, 0.82, 0.3);
      for (comb& a : allpasses) wet = allpass_run(&a, wet);
      y[i] += kWet * wet;
    }
  }
}

// Level of the master: mastered records sit near -16 dBFS RMS with peaks held by a limiter;
// here the peaks above 0.7 are bent softly towards full scale.
constexpr double kMasterRms = 0.158;
constexpr double kKnee = 0.7;

double soft_limit(double x) {
  const double magnitude = std::fabs(x);
  if (magnitude <= kKnee) return x;
  return std::copysign(kKnee + (1 - kKnee) * std::tanh((magnitude - kKnee) / (1 - kKnee)), x);
}

}  // namespace

std::vector<int16_t> music_render(uint64_t seed, double seconds) {
  const size_t frames = static_cast<size_t>(std::max(0.0, seconds) * kRate);
  stereo_buffer mix{std::vector<double>(frames), std::vector<double>(frames)};
  stereo_buffer room{std::vector<double>(frames), std::vector<double>(frames)};
  const bus out{&mix, &room};
  if (frames > 0) {
    const song_plan plan = plan_song(seed, seconds);
    music_rng bass = rng_stream(seed, 2), pads = rng_stream(seed, 3), lead = rng_stream(seed, 4);
    music_rng arpeggio = rng_stream(seed, 5), drums = rng_stream(seed, 6), voice = rng_stream(seed, 7);
    render_bass(out, plan, &bass);
    render_pads(out, plan, &pads);
    render_lead(out, plan, &lead);
    render_arpeggio(out, plan, &arpeggio);
    render_drums(out, plan, &drums);
    render_voice(out, plan, &voice);
    render_room(room, &mix);
  }
  double energy = 0;
  for (size_t i = 0; i < frames; ++i) energy += mix.left[i] * mix.left[i] + mix.right[i] * mix.right[i];
  const double scale = energy > 0 ? kMasterRms / std::sqrt(energy / (2.0 * static_cast<double>(frames))) : 0;
  std::vector<int16_t> pcm(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    pcm[2 * i] = static_cast<int16_t>(std::lround(32767 * soft_limit(scale * mix.left[i])));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * soft_limit(scale * mix.right[i])));
  }
  return pcm;
}
