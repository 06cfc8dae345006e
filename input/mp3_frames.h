// Where the frames of an MP3 input are, by one rule: the frames of the stream form a chain.
// A frame is confirmed when what stands at its end is the next frame of the stream, a tag or
// the end of the input; a header whose length does not lead there is damaged, whatever its
// fields say, and one whose length passes over the start of a chain of the stream's frames
// is no frame. The input's start and end are anchors like confirmed frames. What lies
// between two anchors is a tag or an info frame (passed quietly, the bit reservoir kept),
// frames of another stream (skipped, with a notice), or damage: as many frames of silence as
// it held, counted from the headers still there, the stream's lengths or its info frame
// (mp3_region.h), or junk that held no whole frame.
// mp3_frames_open finds the stream; mp3_frames_next hands out its frames and silences in
// order, with notices of what it passed, all in the caller's mp3_frames record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/mp3_frame_checks.h"
#include "input/mp3_region.h"
#include "input/mp3_window.h"

// The longest Layer III frame: 320 kbit/s at 32 kHz with padding (MPEG-2.5 at 8 kHz and
// 160 kbit/s is one byte shorter).
constexpr int kMp3MaxFrameBytes = 144000 * 320 / 32000 + 1;

// Why a frame whose place is sure is given as silence.
enum mp3_silence_reason : int {
  MP3_REASON_NONE = 0,
  MP3_REASON_CRC = 1,        // its CRC-16 check failed
  MP3_REASON_STYLE = 2,      // its protection or channel count disagrees with the frames around it
  MP3_REASON_SIDE_INFO = 3,  // its side information claims what no frame holds
  MP3_REASON_DATA = 4,       // its Huffman data run past the frame
  MP3_REASON_MAIN_DATA = 5,  // its main data are not there
};

enum mp3_item_kind : int {
  MP3_ITEM_END = 0,      // the stream ends: nothing more will come
  MP3_ITEM_FRAME = 1,    // a frame to decode
  MP3_ITEM_SILENCE = 2,  // a frame of silence in place of damage
};

struct mp3_item {
  int kind;                // mp3_item_kind
  long long at;            // input offset of the frame, or of the damage it stands for
  const uint8_t* bytes;    // FRAME: `length` bytes, header first; valid until the next call
  int length;
  uint32_t header;         // FRAME: its header (mended where `mended`); SILENCE: one of the
                           // stream's headers with the lost frame's channels
  bool reservoir_lost;     // FRAME: main-data bytes in front of it were lost or are not its own
  bool damaged;            // FRAME: its place is sure, its header or side information not
                           // (a failed CRC, a channel count or protection bit that disagrees
                           // with the frames on both sides): to be given as silence
  bool mended;             // FRAME: its header was damaged in one bit, which the chain set back
  bool counted;            // FRAME, damaged: a damage notice in front of it counted it
  bool ends_inside;        // FRAME: the input ends inside it; its own main data are all there
  int available;           // FRAME: its bytes the input holds (`length`, or fewer where it
                           // ends inside the frame: the rest reads as zeros)
  int reason;              // FRAME, damaged: mp3_silence_reason
};

enum mp3_notice_kind : int {
  MP3_NOTICE_DAMAGE = 0,       // [from, to) damaged, `frames` silences follow in its place
  MP3_NOTICE_FOREIGN = 1,      // [from, to) frames of another stream (`header`), skipped
  MP3_NOTICE_CONTINUES = 2,    // from `from` on the input is another stream (`header`): it ends
  MP3_NOTICE_TAG_SIZE = 3,     // the ID3v2 tag claims `claimed` bytes; the frames start at `to`
  MP3_NOTICE_CRC_IGNORED = 4,  // every frame's CRC fails from the first at `from` on: unchecked
};

struct mp3_notice {
  int kind;  // mp3_notice_kind
  long long from;
  long long to;
  int frames;        // DAMAGE: frames of silence; FOREIGN, CONTINUES: the other stream's frames
  uint32_t header;
  long long claimed;
  bool ends_inside;  // DAMAGE: the input ends inside the last frame it counts
};

// Where the CRC checks of a run of the stream's frames stand: not judged yet, found to hold,
// or found to fail on every frame of the run (a writer that computes them wrongly).
enum mp3_crc_mode : int { MP3_CRC_UNJUDGED = 0, MP3_CRC_TRUSTED = 1, MP3_CRC_IGNORED = 2 };

// What the bytes in front of the next frame did to its reservoir.
enum mp3_gap : int { MP3_GAP_NONE = 0, MP3_GAP_SKIPPED = 1, MP3_GAP_LOST = 2 };

// An item or a notice waiting to be handed out. A frame's bytes are found again when it is
// handed out: reading on moves the window's bytes.
struct mp3_pending {
  bool has_item;
  mp3_item item;
  bool has_notice;
  mp3_notice notice;
  int gap;  // set when it is handed out (junk or lost frames in front of what follows)
};

struct mp3_frames {
  mp3_window window;
  long long keep;              // bytes from this input offset on stay in the window
  long long pos;               // where the chain stands: the end of the last frame or tag
  bool ended;
  uint32_t stream_header;      // the first frame's: version, layer and rate of every frame
  uint32_t last_header;        // the last frame handed out as it stood
  // The confirmed frames: their count and bytes (the mean length), whether they all have
  // one bitrate.
  long long confirmed_frames;
  long long confirmed_bytes;
  int first_bitrate_index;
  bool one_bitrate;
  // The stream's info frame and where it stands; the mean length its counts give (0 when
  // no frame of the stream can have it), and whether it says the bitrate varies.
  bool has_info;
  mp3_info_frame info;
  long long info_at;
  uint32_t info_header;
  double info_mean_bytes;
  bool info_vbr;
  int crc_mode;                // mp3_crc_mode, of the run of frames being handed out
  int gap;                     // mp3_gap in front of the next frame
  int spare_bytes;             // of the last frame handed out; -1 unknown
  int last_main_data_begin;    // of the last frame handed out; -1 unknown
  long long own_end;           // where its own bytes (side information, main data) end; -1 unknown
  long long area_at;           // where its main-data area starts
  long long own_frame_end;     // and where it ends; -1 unknown
  // Frames whose main data began where the frame before them left its spare bytes, and
  // frames whose did not: whether the stream packs its main data back to back.
  long long runs_kept;
  long long runs_broken;
  int foreign_depth;           // foreign frames being judged, one inside the other
  int judge_budget;            // frame checks left for the place being judged
  std::vector<mp3_pending> pending;
  size_t pending_next;
  std::vector<mp3_notice> notices;  // of the last call, in order
  // Scratch of a damaged region's scan and cut.
  std::vector<mp3_region_candidate> candidates;
  std::vector<mp3_zero_run> zeros;
  std::vector<mp3_segment> segments;
  // The first bytes of a damaged region, kept when a long region moves the window past
  // them: the frames in front of the damage are decoded from here.
  std::vector<uint8_t> region_head;
  long long region_head_at;
  // Where the scan last found the end of a Lyrics3 tag and an APE header or footer, at or
  // behind the place it stands: a tag that cannot reach one is not looked for, so that
  // damaged bytes full of a tag's first bytes cost no search from every one of them.
  long long next_lyrics3_end;
  long long next_ape_frame;
  uint8_t mended_frame[kMp3MaxFrameBytes];
};

enum mp3_open_result : int { MP3_OPEN_OK = 0, MP3_OPEN_NO_FRAME = -1, MP3_OPEN_FREE_FORMAT = -2 };

// Finds the stream: the first frame that a chain confirms (ID3v2 tag, leading bytes and a
// short run of another stream's frames in front of it passed over). `first_header` is its
// header; an info frame that heads it is read into `info` (kind MP3_INFO_NONE when there is
// none). What the bytes in front of it held is handed out by the first calls of
// mp3_frames_next.
[[nodiscard]] int mp3_frames_open(mp3_frames* f, FILE* file, uint32_t* first_header, mp3_info_frame* info);
// The next item of the stream; f->notices holds what was passed on the way, in order.
void mp3_frames_next(mp3_frames* f, FILE* file, mp3_item* item);
