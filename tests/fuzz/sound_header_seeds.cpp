// Writes the seed corpus of the header fuzzer into the directory named by its argument:
// small WAV, AIFF and AIFF-C files of the layouts the reader meets, damaged ones among them.
#include <filesystem>
#include <string>

#include "tests/input/header_fixtures.h"
#include "tests/support/test_files.h"

// Exits with status 2, writing nothing, unless given exactly one argument, the corpus directory.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace header_fixtures;
  const std::filesystem::path dir = argv[1];
  // The directory may already exist, and any missing parents are made as well.
  std::filesystem::create_directories(dir);
  // Thirty-two bytes of one value: at 16-bit stereo that is 32 / (2 channels × 2 bytes) = 8 sample
  // frames, the count the COMM body below declares.
  const std::string samples(32, '\x21');
  const std::string fmt = riff_chunk("fmt ", fmt_body(2, 44100, 16));
  const std::string comm = aiff_chunk("COMM", comm_body(2, 8, 16, ext80_of(44100)));
  // Each seed pairs a file name with its bytes; the damaged ones cut the fmt body to its first 14
  // bytes, leave out the data chunk, or give the data chunk a size of 0xFFFFFFFF.
  const std::pair<const char*, std::string> seeds[] = {
      {"wav", wav(fmt + riff_chunk("data", samples))},
      {"wav_list_odd", wav(riff_chunk("fmt ", fmt_body(1, 22050, 16, 2)) + riff_chunk("LIST", "INFOodd") + riff_chunk("data", samples))},
      {"wav_streaming", wav(fmt + riff_chunk_header("data", 0xFFFFFFFFu) + samples)},
      {"wav_8bit", wav(riff_chunk("fmt ", fmt_body(1, 8000, 8)) + riff_chunk("data", samples))},
      {"aiff", aiff(comm + ssnd_chunk(samples))},
      {"aiff_name_offset", aiff(aiff_chunk("NAME", "abc") + comm + ssnd_chunk(samples, 4, 0))},
      {"aifc_short_comm", aiff(comm + ssnd_chunk(samples), "AIFC")},
      {"aifc_none", aiff(aiff_chunk("FVER", be32(0xA2805140u)) +
                             aiff_chunk("COMM", comm_body(2, 8, 16, ext80_of(44100)) + "NONE" + std::string(2, '\0')) +
                             ssnd_chunk(samples),
                         "AIFC")},
      {"aifc_sowt", aiff(aiff_chunk("COMM", comm_body(1, 16, 16, ext80_of(22050)) + "sowt" + std::string("\x03" "abc", 4)) +
                             ssnd_chunk(samples),
                         "AIFC")},
      {"aifc_ulaw", aiff(aiff_chunk("COMM", comm_body(2, 8, 16, ext80_of(8000)) + "ulaw" + std::string(2, '\0')) +
                             ssnd_chunk(samples),
                         "AIFC")},
      {"wav_no_data", wav(fmt + riff_chunk("LIST", "INFOabcd"))},
      {"wav_short_fmt", wav(riff_chunk("fmt ", fmt_body(2, 44100, 16).substr(0, 14)) + riff_chunk("data", samples))},
      {"rifx", "RIFX" + be32(44) + "WAVE" + samples},
      {"rf64", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + riff_chunk("ds64", std::string(28, '\0')) + fmt + riff_chunk("data", samples)},
  };
  // Each seed is written at the directory joined with its name.
  for (const auto& [name, bytes] : seeds) velk_test::write_file((dir / name).string(), bytes);
  return 0;
}
