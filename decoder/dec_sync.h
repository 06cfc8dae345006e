// Frame sync in streams that may be damaged: the length of the frame a header starts, the
// rule that keeps one stream at one version, layer and sample rate, and dec_find_frame, the
// search for the next frame start that the header after it confirms. Works on a window of
// bytes that may not hold the whole stream (ISO/IEC 11172-3 2.4.2.3; 13818-3 2.4.2.3).
#pragma once

#include <cstdint>

constexpr int kDecId3v1Bytes = 128;   // an ID3v1 tag: "TAG" and 125 bytes, at the end of a file
// The longest free-format frame the refusal looks for: 640 kbit/s at 32 kHz (MPEG-1) or
// 320 kbit/s at 8 kHz (MPEG-2.5), with padding.
constexpr int kDecFreeFormatMaxBytes = 144000 * 640 / 32000 + 1;
// Free-format frames of one length in a row that make a free-format stream.
constexpr int kDecFreeFormatRun = 3;
// Window bytes a search may need from a candidate on: a run of the longest free-format
// frames and the header after them.
constexpr int kDecSyncLookahead = kDecFreeFormatRun * kDecFreeFormatMaxBytes + 4;

// The four bytes at `bytes` as a header word, first byte in the top bits.
uint32_t dec_header_word(const uint8_t* bytes);
// Whole frame length in bytes for a header the decoder decodes, else 0.
int dec_frame_bytes(uint32_t header_word);
// True when both headers have the same version, layer and sample rate: frames that can
// follow each other in one stream (the channel mode may change).
bool dec_same_stream(uint32_t a, uint32_t b);

// Bytes of a stream as far as they have been read; at_end when nothing follows them.
struct dec_sync_window {
  const uint8_t* data;
  int size;
  bool at_end;
};

// 1 when an ID3v1 tag runs from `offset` to the end of the stream, 0 when not, -1 when the
// window cannot tell yet.
int dec_id3v1_tail(const dec_sync_window& w, int offset);

constexpr int kDecApeFrameBytes = 32;  // an APE tag's header and footer: "APETAGEX" and 24 bytes
// The longest APE tag that a window is asked to hold whole: one without a header is walked
// item by item to its footer within this many bytes; one with a header has its footer looked
// for where the header's size puts it.
constexpr int kDecApeWalkBytes = 8192;

enum dec_ape_status : int {
  DEC_APE_NONE = 0,       // no APE tag starts here
  DEC_APE_TAG = 1,        // bytes: a whole tag, its footer where its size says or the stream's end there
  DEC_APE_LONG = 2,       // bytes: what a header claims for a tag longer than kDecApeWalkBytes,
                          //   whose footer the caller has to look for itself
  DEC_APE_NEED_MORE = 3,  // the window cannot tell yet
};

struct dec_ape_tag {
  int status;  // dec_ape_status
  long long bytes;
};

// The APE tag (header, items, footer) that starts at `offset` (APEv1 and APEv2 tags, as
// taggers write them after the last frame). A header counts only with its footer where its
// size puts it, or with the end of the stream there; a tag without a header is walked item
// by item to a footer that gives the walked size.
[[nodiscard]] dec_ape_tag dec_find_ape_tag(const dec_sync_window& w, int offset);
// True when an APE footer for a tag of `size` (the size field: items and footer) stands at
// `offset`, all 32 bytes of it in the window.
bool dec_ape_footer_at(const dec_sync_window& w, int offset, long long size);

enum dec_sync_status : int {
  DEC_SYNC_FOUND = 0,        // offset: a confirmed frame start
  DEC_SYNC_NEED_MORE = 1,    // offset: undecided from here; the bytes before it hold no start
  DEC_SYNC_NONE = 2,         // offset: where the bytes without a start end (the end, or an ID3v1 tag)
  DEC_SYNC_FREE_FORMAT = 3,  // offset: a free-format frame that another one follows
};

struct dec_sync_result {
  int status;  // dec_sync_status
  int offset;
};

// Searches the window from `from` for a frame start: a header the decoder decodes, of the
// same stream as `stream_header` (any stream when 0), confirmed by a header of the same
// stream at the computed length or by the end of the stream there (an ID3v1 or APE tag may
// stand between). With `refuse_free_format`, a free-format header that starts a run of
// kDecFreeFormatRun frames of one length is reported instead of being passed over.
[[nodiscard]] dec_sync_result dec_find_frame(const dec_sync_window& w, int from, uint32_t stream_header,
                                             bool refuse_free_format);
