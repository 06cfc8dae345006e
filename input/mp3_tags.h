// The non-audio blocks of an MP3 input, each recognised by its own structure: ID3v1 and
// Lyrics3 tags, ID3v2 tags (and the frames inside one, for a tag whose size is wrong), APEv1
// and APEv2 tags. They stand in front of a stream, behind it, and between the frames of
// files joined end to end; the input passes them quietly instead of taking them for damage.
// Entries: mp3_find_tag, mp3_ape_footer_at, mp3_id3v2_frames_start, mp3_id3v2_frame_at.
#pragma once

#include <algorithm>
#include <cstdint>

// Bytes of the input as far as the read window holds them: data[0, size) are input bytes in
// order, and at_end says that the input ends at size (nothing more will come).
struct mp3_view {
  const uint8_t* data;
  int size;
  bool at_end;
};

constexpr int kMp3Id3v1Bytes = 128;       // "TAG" and 125 bytes
constexpr int kMp3Id3v2HeaderBytes = 10;  // "ID3", version, revision, flags, 4 size bytes
constexpr int kMp3ApeFrameBytes = 32;     // an APE header or footer
constexpr int kMp3ApeWalkBytes = 8192;    // the longest APE tag a view is asked to hold whole
// The longest Lyrics3 tag taken, from "LYRICSBEGIN" to the end of "LYRICS200" or
// "LYRICSEND": one as long as the longest APE tag walked, so that one window decides both.
constexpr int kMp3Lyrics3MaxBytes = kMp3ApeWalkBytes;

// The most bytes from a tag's first byte that mp3_find_tag may need to decide (a view that
// holds this many bytes from `offset`, or ends, never gets MP3_TAG_NEED_MORE): an APE walk
// may reach kMp3ApeWalkBytes and read an item's value length, flags and longest key there
// (8 + 255 + NUL); a header's tag must be seen not to end where the view does; a Lyrics3 tag
// is followed by the "TAG" of the ID3v1 tag behind it.
constexpr int kMp3TagLookahead = std::max(
    {kMp3ApeWalkBytes + 8 + 256, kMp3ApeWalkBytes + 1, kMp3Lyrics3MaxBytes + 3, kMp3Id3v1Bytes, kMp3Id3v2HeaderBytes});

enum mp3_tag_kind : int { MP3_TAG_ID3V1 = 1, MP3_TAG_ID3V2 = 2, MP3_TAG_APE = 3, MP3_TAG_LYRICS3 = 4 };
enum mp3_tag_status : int {
  MP3_TAG_NONE = 0,       // no tag starts here
  MP3_TAG_FOUND = 1,      // a tag of `bytes` bytes (whole tag) starts here
  MP3_TAG_NEED_MORE = 2,  // the view cannot tell yet: more bytes are needed
  MP3_TAG_UNCHECKED = 3,  // an APE header whose tag (`bytes`) is longer than kMp3ApeWalkBytes:
                          //   the caller reads through and checks the footer itself
};
struct mp3_tag {
  int status;  // mp3_tag_status
  int kind;    // mp3_tag_kind (when FOUND or UNCHECKED), else 0
  long long bytes;
};

// The tag that starts at view offset `offset`, judged by its own structure only (what follows
// it is the caller's concern):
// - ID3v1: "TAG" and 125 bytes.
// - ID3v2: a header of version 2, 3 or 4 whose size bytes are 7-bit and whose flags are
//   defined for its version; FOUND from the 10 header bytes alone, `bytes` possibly past the
//   view (header, size, and a v2.4 footer when flagged).
// - APE: a header counts only with its footer, of the same size, where the header's size
//   puts it, or with the end of the input exactly there; a tag without a header is walked
//   item by item to a footer that gives the walked size. A header claiming more than
//   kMp3ApeWalkBytes is UNCHECKED.
// - Lyrics3 (v1 "LYRICSEND", v2 a size and "LYRICS200"): only with the "TAG" of an ID3v1 tag
//   right behind it, which is not counted in `bytes`; one longer than kMp3Lyrics3MaxBytes
//   is NONE.
[[nodiscard]] mp3_tag mp3_find_tag(const mp3_view& v, int offset);
// True when an APE footer (not a header) for a tag whose size field is `size` (items and
// footer) stands at `offset`, all 32 bytes of it in the view.
bool mp3_ape_footer_at(const mp3_view& v, int offset, long long size);

// ID3v2 frames inside a tag, for a tag at the start of the input whose size field may be wrong.
struct mp3_id3v2_step {
  int status;  // MP3_TAG_FOUND: `bytes` as below; MP3_TAG_NONE: no frame here (padding,
               //   or bytes that are not an ID3v2 frame); MP3_TAG_NEED_MORE
  long long bytes;
};
// Where the first ID3v2 frame of the tag at `offset` starts, as a distance from `offset`:
// 10, or past the extended header when the flags announce one. The tag's size bytes are not
// looked at; NONE when the rest of the header, or the extended header, is not one.
[[nodiscard]] mp3_id3v2_step mp3_id3v2_frames_start(const mp3_view& v, int offset);
// The ID3v2 frame at `offset` of a tag of major version `version` (2, 3 or 4): its whole
// length, frame header included (possibly past the view).
[[nodiscard]] mp3_id3v2_step mp3_id3v2_frame_at(const mp3_view& v, int offset, int version);
