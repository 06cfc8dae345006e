/*
 * Decodes a whole stream from one buffer with libmad: an ID3v1 tag is cut off, guard bytes are
 * appended, and each frame is decoded, synthesized and appended per channel at 16-bit scale.
 * Errors are recorded with the number of frames decoded so far; recoverable ones skip on, others
 * end decoding.
 */
#include "tests/support/mad_decode.h"

#include <mad.h>

#include <cstring>

namespace velk_test {

namespace {

double to_pcm16(mad_fixed_t s) {
  // Adding half a 16-bit step before the truncating shift makes it round; the clip keeps a rounded
  // full-scale value within 16 bits.
  s += (1L << (MAD_F_FRACBITS - 16));
  if (s >= MAD_F_ONE) s = MAD_F_ONE - 1;
  if (s < -MAD_F_ONE) s = -MAD_F_ONE;
  return static_cast<double>(s >> (MAD_F_FRACBITS + 1 - 16));
}

}  // namespace

mad_result mad_decode(const std::string& mp3) {
  std::string data = mp3;
  if (data.size() >= 128 && data.compare(data.size() - 128, 3, "TAG") == 0) data.resize(data.size() - 128);
  // libmad needs MAD_BUFFER_GUARD zero bytes after the data to decode the final frame.
  data.append(MAD_BUFFER_GUARD, '\0');

  mad_result r;
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_stream_init(&stream);
  mad_frame_init(&frame);
  mad_synth_init(&synth);
  mad_stream_buffer(&stream, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const size_t real_end = data.size() - MAD_BUFFER_GUARD;
  for (;;) {
    if (mad_frame_decode(&frame, &stream) != 0) {
      if (stream.error == MAD_ERROR_BUFLEN) break;
      // Past the real end only the guard bytes remain: that is the end, not an error.
      if (static_cast<size_t>(stream.this_frame - reinterpret_cast<const unsigned char*>(data.data())) >= real_end) break;
      r.errors.push_back("frame " + std::to_string(r.frames) + ": " + mad_stream_errorstr(&stream));
      if (MAD_RECOVERABLE(stream.error)) continue;
      break;
    }
    mad_synth_frame(&synth, &frame);
    ++r.frames;
    r.channels = synth.pcm.channels;
    r.sample_rate = static_cast<int>(synth.pcm.samplerate);
    if (r.pcm.size() < synth.pcm.channels) r.pcm.resize(synth.pcm.channels);
    for (unsigned c = 0; c < synth.pcm.channels; ++c) {
      for (unsigned i = 0; i < synth.pcm.length; ++i) r.pcm[c].push_back(to_pcm16(synth.pcm.samples[c][i]));
    }
  }
  mad_synth_finish(&synth);
  mad_frame_finish(&frame);
  mad_stream_finish(&stream);
  return r;
}

}  // namespace velk_test
