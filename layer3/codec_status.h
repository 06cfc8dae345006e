// What a codec call reports to its caller. The codec never prints and never exits: it
// returns a status, and the front end prints the message that belongs to the code and
// chooses the exit status. A run stops at its first fault, so only the first is kept.
#pragma once

// Each code names the message the front end prints for it.
enum codec_status_code : int {
  CODEC_OK = 0,
  // An invariant of the codec broke (what, file, line): "velk: internal error (%s:%d): %s\n",
  // exit status -1. None fires on valid use.
  CODEC_INTERNAL_ERROR,
  // The psychoacoustic model has no parameters for the output rate (value: the rate in whole
  // Hz): "error, invalid sampling frequency: %d Hz\n", exit status -1.
  CODEC_PSY_INVALID_RATE,
  // The model's parameter table is inconsistent: `what` holds the table's whole message
  // (e.g. "1. please check \"psy_data\""), printed as it is, exit status -1.
  CODEC_PSY_TABLE_FAULT,
  // The model's block-type memory held a type it can never hold: "Error in block
  // selecting\n", then the process aborts.
  CODEC_PSY_BLOCK_SELECTING,
  // The output bit buffer's storage cannot be allocated: "Unable to allocate buffer\n",
  // exit status 1.
  CODEC_BUFFER_ALLOCATION_FAILED,
  // A waiting frame of the side-information queue cannot be allocated:
  // "cannot allocate side_info_link" (no line end), exit status 1.
  CODEC_LINK_ALLOCATION_FAILED,
  // The Xing header frame is asked for with a sample-rate index other than 0..2:
  // "illegal sampling frequency index\n", exit status -1.
  CODEC_ILLEGAL_SAMPLERATE_INDEX,
  // The Xing header does not fit its reserved frame: "Xing VBR header problem...use -t\n",
  // exit status -1.
  CODEC_XING_FRAME_TOO_SHORT,
  // The output sample rate (value, Hz) is no MPEG-1 or MPEG-2 rate:
  // "SmpFrqIndex: %ldHz is not a legal sample rate\n", then the legal sample rates and
  // bitrates, exit status 1.
  CODEC_ILLEGAL_SAMPLE_RATE,
  // A bitrate (value, kbps: the constant one, the VBR minimum or the VBR maximum) has no
  // bitrate index at the output rate: "Bitrate %dkbs not legal for %iHz output sampling.\n"
  // with the output rate of the settings, then the legal sample rates and bitrates, exit
  // status 1.
  CODEC_ILLEGAL_BITRATE,
};

struct codec_status {
  int code = CODEC_OK;         // codec_status_code
  int value = 0;               // the number the message names (a rate, a bitrate, ...)
  const char* what = nullptr;  // internal errors: the broken invariant
  const char* file = nullptr;
  int line = 0;

  bool ok() const { return code == CODEC_OK; }
};

// Records a fault unless an earlier one is kept already.
inline void codec_fail(codec_status* status, int code, int value = 0) {
  if (status->code != CODEC_OK) return;
  status->code = code;
  status->value = value;
}

inline void codec_internal_error(codec_status* status, const char* what, const char* file, int line) {
  if (status->code != CODEC_OK) return;
  status->code = CODEC_INTERNAL_ERROR;
  status->what = what;
  status->file = file;
  status->line = line;
}

// Checks an invariant that stays checked in every build: evaluates to true when it holds,
// else records an internal error in *status and evaluates to false, so that the caller
// returns at once with a safe value: if (!VELK_CHECK(&st->fault, n >= 0, "...")) return;
#define VELK_CHECK(status, condition, what) \
  ((condition) ? true : (codec_internal_error((status), (what), __FILE__, __LINE__), false))
