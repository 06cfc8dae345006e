// The damaged bytes of an MP3 input between two anchors of the chain (mp3_chain.h: confirmed
// frames, the input's start and its end): scanned to where the stream goes on, recording the
// header places and zeros they hold; cut into frames, lost frames and junk (mp3_region.h);
// and queued as the frames, silences and notices the caller hands out in order. Bytes in
// front of the stream that hold nothing of it pass without a word; a frame the input ends
// inside is counted, or decoded where its own main data are all there. All in the caller's
// mp3_frames record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/mp3_frames.h"

// Where the scan of damaged bytes stopped: a confirmed frame of the stream, a tag, frames of
// another stream, the end of the input, the footer of an APE tag whose header began the bytes,
// or (before the stream is known) a free-format stream.
enum class mp3_region_end { frame, tag, foreign, end, ape_tag, free_format };

// Records what the damaged bytes at `at` may hold; `reference` 0: the stream is not known yet.
void mp3_record_place(mp3_frames* f, long long at, uint32_t reference);
// Scans from the damaged bytes at `start` to where the stream goes on; `*q` is that place.
// With an APE header at `start` whose footer is due at `ape_footer` (the tag's end 32 bytes
// on), the scan stops there with mp3_region_end::ape_tag when the footer stands in place.
// Before the stream is known (f->stream_header 0) it searches for it from `start` on: the
// first frame whose chain starts the stream, or a free-format stream.
mp3_region_end mp3_scan_region(mp3_frames* f, FILE* file, long long start, long long* q, long long ape_footer = -1,
                               long long ape_size = 0);
// Cuts the damaged bytes [start, q) that the last scan recorded and queues what they held;
// `after` heads the frame at `q` (0: no frame). In front of the stream (`leading`) the
// stream's facts are read from its frames at `ahead` on.
void mp3_queue_region(mp3_frames* f, FILE* file, long long start, long long q, uint32_t after, bool leading,
                      long long ahead = -1);
// The damaged bytes at f->pos: scanned, cut and queued; the chain goes on behind them.
void mp3_pass_damage(mp3_frames* f, FILE* file, long long ape_footer = -1, long long ape_size = 0);

// The queue of what is handed out: an item, or a notice, and what the bytes in front of it
// did to its reservoir (mp3_gap).
void mp3_push_item(mp3_frames* f, const mp3_item& item, int gap = MP3_GAP_NONE);
void mp3_push_notice(mp3_frames* f, const mp3_notice& notice, int gap = MP3_GAP_NONE);
mp3_item mp3_frame_item(long long at, const uint8_t* bytes, int length, uint32_t header);
mp3_item mp3_silence_item(long long at, uint32_t header);
