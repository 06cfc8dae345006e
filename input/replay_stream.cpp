/*
 * Wraps a source FILE in a stdio stream that records each byte it reads while keeping is on, so
 * the reader can seek back into those bytes and read them again; any other seek fails with ESPIPE.
 * After replay_stream_stop_keeping, the kept bytes are freed once reads pass their end, and reads
 * go straight to the source. The state is shared through the fopencookie cookie.
 */
#include "input/replay_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

// Freed only when keeping is off and the position has reached the end of the kept bytes; swapping
// with an empty vector gives up the storage.
void release_kept_when_served(replay_stream_state& st) {
  if (st.keeping || st.kept_released || st.position < st.kept.size()) return;
  std::vector<char>().swap(st.kept);
  st.kept_released = true;
}

ssize_t replay_read(void* cookie, char* buffer, size_t size) {
  replay_stream_state& st = *static_cast<replay_stream_state*>(cookie);
  if (!st.kept_released && st.position < st.kept.size()) {
    const size_t n = std::min<size_t>(size, static_cast<size_t>(st.kept.size() - st.position));
    std::memcpy(buffer, st.kept.data() + st.position, n);
    st.position += n;
    release_kept_when_served(st);
    return static_cast<ssize_t>(n);
  }
  // Past the kept bytes, the stream position and the source's must match, because only kept
  // positions are ever revisited.
  assert(st.position == st.source_position);
  const size_t n = std::fread(buffer, 1, size, st.source);
  if (n == 0 && std::ferror(st.source)) return -1;
  if (st.keeping) st.kept.insert(st.kept.end(), buffer, buffer + n);
  st.position += n;
  st.source_position += n;
  return static_cast<ssize_t>(n);
}

// Positions inside the kept bytes and the current one can be reached; nothing else.
int replay_seek(void* cookie, off64_t* offset, int whence) {
  replay_stream_state& st = *static_cast<replay_stream_state*>(cookie);
  int64_t target;
  if (whence == SEEK_SET) {
    target = *offset;
  } else if (whence == SEEK_CUR) {
    target = static_cast<int64_t>(st.position) + *offset;
  } else {
    errno = ESPIPE;
    return -1;
  }
  const bool reachable = target >= 0 && (static_cast<uint64_t>(target) == st.position ||
                                         (!st.kept_released && static_cast<uint64_t>(target) <= st.kept.size()));
  if (!reachable) {
    errno = ESPIPE;
    return -1;
  }
  st.position = static_cast<uint64_t>(target);
  release_kept_when_served(st);
  *offset = target;
  return 0;
}

int replay_close(void* cookie) {
  replay_stream_state& st = *static_cast<replay_stream_state*>(cookie);
  const int result = std::fclose(st.source);
  st = replay_stream_state{};
  return result;
}

}  // namespace

FILE* replay_stream_open(replay_stream_state* state, FILE* source) {
  *state = replay_stream_state{};
  state->source = source;
  state->keeping = true;
  const cookie_io_functions_t functions = {replay_read, nullptr, replay_seek, replay_close};
  FILE* stream = fopencookie(state, "rb", functions);
  // When fopencookie fails, the caller gets the plain source, with no replay.
  return stream != nullptr ? stream : source;
}

void replay_stream_stop_keeping(replay_stream_state* state) {
  state->keeping = false;
  release_kept_when_served(*state);
}
