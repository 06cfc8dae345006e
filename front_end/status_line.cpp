/*
 * Prints the progress line on standard error. A call with frame 0 prints the heading and records
 * the wall-clock and processor-clock readings in the caller's status_state. Later calls measure
 * each clock since then and extrapolate the whole run linearly from the frames done. They then
 * derive the speed and the time to go and write one line that starts with a carriage return, so it
 * overwrites the last. Until a frame-0 call, the start readings are the struct's zeros.
 */
#include "front_end/status_line.h"

#include <cassert>
#include <cstdio>
#include <ctime>

#include "front_end/clamped_int.h"
#include "layer3/mpeg_tables.h"

namespace {

// Samples per channel in one frame, chosen by version_id.
constexpr int kSamplesPerFrameMpeg1 = 1152;
constexpr int kSamplesPerFrameMpeg2 = 576;

struct clock_reading {
  int hours, minutes, seconds;
};

// Rounded to the nearest second: one hour less 0.4 s shows as 1:00:00.
clock_reading split_seconds(float seconds) {
  // Adding 0.5 before truncating rounds to the nearest second. For example, 3661.6 s becomes 3662,
  // shown as 1:01:02. Hours are not wrapped.
  const int t = truncate_to_int(static_cast<double>(seconds) + 0.5);
  return {t / 3600, (t / 60) % 60, t % 60};
}

}  // namespace

float status_real_time(status_state* state, int frame_number) {
  const std::time_t now = std::time(nullptr);
  if (frame_number == 0) state->start_time = now;
  return static_cast<float>(std::difftime(now, state->start_time));
}

// Ticks are converted with the clock's own rate (not a fixed 100 ticks per second).
float status_cpu_time(status_state* state, int frame_number) {
  const std::clock_t now = std::clock();
  if (frame_number == 0) state->start_clock = now;
  return static_cast<float>(static_cast<double>(now - state->start_clock) / CLOCKS_PER_SEC);
}

void status_estimate(status_times* times, int samplerate_khz, int frame_number, int total_frames,
                     int samples_per_frame) {
  // No frames done gives nothing to extrapolate from, and it avoids dividing by zero.
  if (frame_number <= 0) {
    times->estimated = times->speed = times->eta = 0;
    return;
  }
  // For example, 10 s spent on 500 of 5000 frames gives an estimate of 100 s.
  times->estimated = times->so_far * static_cast<float>(total_frames) / static_cast<float>(frame_number);
  // A zero rate or a zero estimate (common for the whole-second wall clock early on) gives a speed
  // of 0 rather than a division by zero.
  if (static_cast<float>(samplerate_khz) * times->estimated > 0) {
    // The product in double: an unknown input length makes total_frames the largest int.
    const double playing = static_cast<double>(total_frames) * samples_per_frame;
    // For example, 5000 frames × 1152 = 5,760,000 samples, divided by (1000 × 100 s × 48 kHz),
    // gives a speed of 1.2.
    times->speed = static_cast<float>(playing / (1000.0 * times->estimated * samplerate_khz));
  } else {
    times->speed = 0;
  }
  times->eta = times->estimated - times->so_far;
}

void status_write_line(int frame_number, int total_frames, const status_times& cpu, const status_times& wall) {
  // Frames are numbered up to total_frames - 1, the last one shown. So frame 2500 of 5001 gives
  // 100 × 2500 / 5000 = 50%.
  const int percent =
      total_frames > 1 ? truncate_to_int(100.0 * frame_number / (static_cast<double>(total_frames) - 1)) : 100;
  const clock_reading cpu_used = split_seconds(cpu.so_far);
  const clock_reading cpu_total = split_seconds(cpu.estimated);
  const clock_reading wall_used = split_seconds(wall.so_far);
  const clock_reading wall_total = split_seconds(wall.estimated);
  const clock_reading wall_eta = split_seconds(wall.eta);
  // The speed column shows the processor clock's speed, and the ETA column shows the wall clock's.
  std::fprintf(stderr,
               "\r%6ld/%6ld(%3d%%)|%2d:%02d:%02d/%2d:%02d:%02d|%2d:%02d:%02d/%2d:%02d:%02d|%10.4f|%2d:%02d:%02d ",
               static_cast<long>(frame_number), static_cast<long>(total_frames) - 1, percent, cpu_used.hours,
               cpu_used.minutes, cpu_used.seconds, cpu_total.hours, cpu_total.minutes, cpu_total.seconds,
               wall_used.hours, wall_used.minutes, wall_used.seconds, wall_total.hours, wall_total.minutes,
               wall_total.seconds, static_cast<double>(cpu.speed), wall_eta.hours, wall_eta.minutes,
               wall_eta.seconds);
  std::fflush(stderr);
}

void status_print_line(status_state* state, const frame_header* header, int frame_number, int total_frames) {
  assert(header->version_id == 0 || header->version_id == 1);
  assert(header->samplerate_index >= 0 && header->samplerate_index < 3);
  const int samples_per_frame = header->version_id == 1 ? kSamplesPerFrameMpeg1 : kSamplesPerFrameMpeg2;
  const int khz = static_cast<int>(samplerate_khz_table[header->version_id][header->samplerate_index]);

  // Both clocks are read before the frame-0 return, so that call sets their start readings.
  status_times wall{}, cpu{};
  wall.so_far = status_real_time(state, frame_number);
  cpu.so_far = status_cpu_time(state, frame_number);
  if (frame_number == 0) {
    std::fprintf(stderr, "    Frame          |  CPU/estimated  |  time/estimated | play/CPU |   ETA\n");
    return;
  }
  status_estimate(&wall, khz, frame_number, total_frames, samples_per_frame);
  status_estimate(&cpu, khz, frame_number, total_frames, samples_per_frame);
  status_write_line(frame_number, total_frames, cpu, wall);
}
