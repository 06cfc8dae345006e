/*
 * Builds damaged MP3 streams and judges how the MP3-input glue handles each one against its clean
 * twin. make_stream and behind produce streams that record the byte offset of every audio frame,
 * and flip_header_bit damages one header bit of a frame at such an offset. judge compares a
 * glue_run with the clean run held by its damage_case and collects every discrepancy into one
 * text. run_table sends each case through run_glue_on_file, counts failures by group and reports
 * them.
 */
#include "tests/input/damage_sweep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "tests/decoder/frame_writer.h"

namespace velk_test {
namespace {

// Failures shown in full: the first of each group, at most this many.
constexpr int kFailuresShown = 40;

// warning_at only examines lines that begin with this prefix.
const char kDamageWarning[] = "Warning: damaged mp3 input";

// These lines are the decoder's own messages, which judge accepts besides "Warning: " lines: two
// fixed texts, and the rewind message with a decimal count before " bits!", such as "... by 17
// bits!".
bool decoders_own_line(const std::string& line) {
  static const std::string rewind = "rivlet: Can't rewind stream by ";
  if (line == "Blocktype == 0 and window-switching == 1 not allowed." || line == "big_values too large!") return true;
  // The size test leaves at least one character between the prefix and the six-character suffix,
  // so a missing count is refused.
  if (line.rfind(rewind, 0) != 0 || line.size() <= rewind.size() + 6) return false;
  const std::string number = line.substr(rewind.size(), line.size() - rewind.size() - 6);
  return line.compare(line.size() - 6, 6, " bits!") == 0 &&
         number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

sweep_stream make_stream(const stream_shape& s, int count) {
  const shaped_stream written = write_shaped_stream(s, count);
  return {s.name, s.mode, written.bytes, written.offsets};
}

sweep_stream behind(const std::string& prefix, const sweep_stream& s, const std::string& name) {
  sweep_stream out = s;
  out.name = name;
  out.bytes = prefix + s.bytes;
  // Each frame offset moves by the prefix length, so a 10-byte tag moves a frame at 0 to 10.
  for (size_t& at : out.offsets) at += prefix.size();
  return out;
}

// Bit 0 is the top bit of the header's first byte; bit 11, for example, is byte 1 with mask 0x80
// >> 3 = 0x10.
void flip_header_bit(std::string* bytes, size_t frame_at, int bit) {
  char& byte = (*bytes)[frame_at + static_cast<size_t>(bit / 8)];
  byte = static_cast<char>(byte ^ (0x80 >> (bit % 8)));
}

// Ranges follow the 32-bit MPEG audio header, and every bit from 23 on is reported as "mode".
const char* field_of(int bit) {
  if (bit < 11) return "sync";
  if (bit < 13) return "version";
  if (bit < 15) return "layer";
  if (bit < 16) return "protection";
  if (bit < 20) return "bitrate";
  if (bit < 22) return "sample rate";
  if (bit < 23) return "padding";
  return "mode";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A match counts only when a non-digit character follows it, so offset 12 does not match "byte
// offset 123".
std::string warning_at(const std::vector<std::string>& lines, size_t offset) {
  const std::string named = "byte offset " + std::to_string(offset);
  for (const std::string& line : lines) {
    if (line.rfind(kDamageWarning, 0) != 0) continue;
    for (size_t at = line.find(named); at != std::string::npos; at = line.find(named, at + 1)) {
      const size_t after = at + named.size();
      if (after < line.size() && !std::isdigit(static_cast<unsigned char>(line[after]))) return line;
    }
  }
  return "";
}

std::string judge(const damage_case& c, const glue_run& r) {
  const glue_run& clean = *c.clean;
  std::ostringstream wrong;
  // A refused open ends the judgement, because the later checks need an opened stream.
  if (r.open_result != 0) return "the input was refused; printed: " + r.err;
  if (r.channels != clean.channels || r.rate != clean.rate) {
    wrong << "opened as " << r.channels << " channel(s) at " << r.rate << " Hz, the clean stream as " << clean.channels
          << " at " << clean.rate << " Hz; ";
  }
  // Twelve clean frames with one cut out whole should give 11 frames.
  const size_t expected = clean.frame_sizes.size() - static_cast<size_t>(c.frames_removed);
  if (r.frame_sizes.size() != expected) {
    wrong << "delivered " << r.frame_sizes.size() << " frames, expected " << expected << " (the clean stream "
          << clean.frame_sizes.size() << (c.frames_removed > 0 ? " less those cut out" : "") << "); ";
  }
  // Every delivered frame must hold as many samples as the clean first frame; only the first
  // mismatch is reported.
  for (size_t k = 0; k < r.frame_sizes.size(); ++k) {
    if (r.frame_sizes[k] != clean.frame_sizes[0]) {
      wrong << "frame " << k << " of " << r.frame_sizes[k] << " samples; ";
      break;
    }
  }
  const std::vector<std::string> lines = lines_of(r.err);
  // A case with no damaged offsets must print nothing at all.
  if (c.damaged.empty() && !r.err.empty()) wrong << "printed a warning on a sound stream; ";
  if (!c.damaged.empty() && c.warned && warning_at(lines, c.damaged[0]).empty()) {
    wrong << "no damage warning names byte offset " << c.damaged[0] << "; ";
  }
  if (r.err.find("Can't step back") != std::string::npos) wrong << "the decoder could not step back; ";
  for (const std::string& line : lines) {
    // Step-back lines were already reported once above.
    if (line.find("Can't step back") != std::string::npos) continue;
    if (line.rfind("Warning: ", 0) != 0 && !decoders_own_line(line)) {
      wrong << "printed \"" << line << "\"; ";
      break;
    }
  }
  // The run counts as mended only when the warning for every damaged offset says "has been
  // mended".
  bool mended = !c.damaged.empty() && c.warned;
  for (size_t at : c.damaged) mended = mended && warning_at(lines, at).find("has been mended") != std::string::npos;
  const size_t frame_samples = clean.frame_sizes.empty() ? 0 : static_cast<size_t>(clean.frame_sizes[0]);
  // When the stream is not mended, only the samples before the damage must match: first_frame 3
  // with 1152-sample frames compares 3456 samples.
  const size_t intact = mended || c.damaged.empty() ? clean.pcm[0].size() : c.first_frame * frame_samples;
  for (int ch = 0; ch < 2; ++ch) {
    size_t k = 0;
    while (k < intact && k < r.pcm[ch].size() && r.pcm[ch][k] == clean.pcm[ch][k]) ++k;
    if (k < intact) {
      wrong << "channel " << ch << " differs from the clean stream's from sample " << k << " (frame "
            << k / frame_samples << ")" << (mended ? " though the header was mended" : "") << "; ";
      break;
    }
  }
  std::string problems = wrong.str();
  // The captured output is attached only to a non-empty report.
  if (!problems.empty()) problems += "printed:\n" + r.err;
  return problems;
}

void run_table(const std::vector<damage_case>& cases) {
  const char* all = std::getenv("VELK_SWEEP_SHOW_ALL");
  const bool show_all = all != nullptr && std::string(all) == "1";
  int failures = 0, shown = 0;
  std::map<std::string, std::pair<int, int>> by_group;  // failed, run
  for (const damage_case& c : cases) {
    const std::string problems = judge(c, run_glue_on_file(c.bytes));
    std::pair<int, int>& tally = by_group[c.group];
    ++tally.second;
    if (problems.empty()) continue;
    ++failures;
    const bool first_of_group = ++tally.first == 1;
    // shown advances only on a group's first failure, so once 40 are shown, later groups are only
    // counted in the summary.
    if (show_all || (first_of_group && ++shown <= kFailuresShown)) ADD_FAILURE() << c.what << ": " << problems;
  }
  std::ostringstream summary;
  // The map orders the groups by name; each line reads failed "of" run.
  for (const auto& g : by_group) summary << "\n  " << g.first << ": " << g.second.first << " of " << g.second.second;
  EXPECT_EQ(failures, 0) << "cases failed of " << cases.size()
                         << " (the first failure of each group shown above); failures by group:" << summary.str();
}

}  // namespace velk_test
