// Where a frame of an MP3 input's stream stands, for the units that find the frames
// (mp3_frames.h, mp3_damage.h): the read window with the bytes that must stay and the tags at
// a place; the chain of frames (a frame is confirmed when what stands at its end is the next
// frame of the stream, a tag or the end of the input, and no chain of the stream's frames
// starts inside it and reaches that end); frames of another stream; and the start of a
// stream (three frames in a chain, or a free-format stream). Everything reads and writes the
// caller's mp3_frames record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/mp3_frames.h"
#include "input/mp3_tags.h"

// Frames judged in all for one place: bytes full of look-alikes must not cost more than a
// few frames' worth of checks a place.
constexpr int kMp3JudgeBudget = 64;
// Bytes a search may need from one place on: a frame, the header behind it and a tag there.
constexpr int kMp3ScanLookahead = kMp3MaxFrameBytes + 4 + kMp3TagLookahead;
static_assert(kMp3InputChunkBytes > 2 * kMp3MaxFrameBytes + kMp3TagLookahead + 4, "read window too small");
// Frames of the chain looked at from a place to judge the stream's facts and CRCs.
constexpr int kMp3LookaheadFrames = 48;

// ---- reading ----

// Input offset behind the last byte read.
long long mp3_input_end(const mp3_frames* f);
// Reads until [at, at + n) is in the window; bytes in front of f->keep make room. False when
// the input ends first, or when the window cannot hold everything from f->keep on: what is
// being judged stays in the window, and a look further ahead than it allows tells nothing.
bool mp3_need(mp3_frames* f, FILE* file, long long at, long long n);
bool mp3_holds(const mp3_frames* f, long long at, long long n);
uint32_t mp3_word_at(const mp3_frames* f, long long at);
// The bytes [at, at + n) from the window or from a region's head kept aside; null when
// neither holds them.
const uint8_t* mp3_bytes_of(const mp3_frames* f, long long at, long long n);
// True when the input has no byte at `at` (it ends there or before).
bool mp3_ends_at(mp3_frames* f, FILE* file, long long at);
// Reads through to `to` (or the end of the input), letting every byte in front go.
void mp3_skip_to(mp3_frames* f, FILE* file, long long to);
// The tag at `at`, reading as its test asks.
mp3_tag mp3_tag_at(mp3_frames* f, FILE* file, long long at);
// Whether a tag found at `at` stands as one: an ID3v1 tag, whose structure is three letters,
// only where what follows it is the end, a frame or another tag.
bool mp3_tag_counts(mp3_frames* f, FILE* file, long long at, const mp3_tag& t);

// ---- the chain ----

// The length of the frame of the stream `h` heads, or 0.
int mp3_stream_length(const mp3_frames* f, uint32_t h);
// The frame of the stream headed by `h` at `at` is confirmed. A chain inside it that reaches
// its end says its header claims too much, unless in a stream that packs its main data the
// frame's side information agrees with its length and not with the shorter one: then the
// chain inside is a look-alike in its main data.
bool mp3_confirmed(mp3_frames* f, FILE* file, long long at, uint32_t h);
// Whether headers of the stream like `style`, as they stand or damaged in one bit, chain from
// inside [at, at + length) to its end: then the frame's own header may be damaged too. The
// window holds the bytes.
bool mp3_near_chain_inside(const mp3_frames* f, long long at, int length, uint32_t style);
// In a stream that packs its main data, whether the frame of `length` bytes at `at` begins
// its main data where the frame in front of it left off and leaves off where the frame at
// its end begins: the side information agrees with that length.
bool mp3_runs_on(const mp3_frames* f, long long at, int length);
// Whether the frame at `at` follows the last frame handed out in a stream that packs its
// main data: then its side information tells which length it has.
bool mp3_packed_here(const mp3_frames* f, long long at);
// The first place inside (at, at + length) where a confirmed frame of the stream starts, or
// -1: a header of another stream whose length passes over it heads no frame.
long long mp3_stream_frame_inside(mp3_frames* f, FILE* file, long long at, int length);
// A header of another stream at `at` that heads frames of their own: three in a chain, or,
// where the stream's chain ends (`weak`), fewer that end where the stream goes on, at a tag
// or at the end of the input; none of them passing over a confirmed frame of the stream.
bool mp3_foreign_run(mp3_frames* f, FILE* file, long long at, bool weak);

// ---- the start ----

// A Layer III header that only its free-format bitrate keeps from being decoded.
bool mp3_free_format_header(uint32_t h);
// Whether a run of free-format frames of one length starts at `at`.
bool mp3_free_format_run(mp3_frames* f, FILE* file, long long at, uint32_t header);
// Frames of one stream in a chain from `at`, at most `most`, within what the window holds
// from f->keep on; `*after` is where the chain stops.
int mp3_run_length(mp3_frames* f, FILE* file, long long at, int most, long long* after);
// Whether the header at `at` starts a stream: it and the two frames behind it chain, or fewer
// reach the end of the input or a tag; and no chain starts inside the first one.
bool mp3_starts_stream(mp3_frames* f, FILE* file, long long at);
