// Placeholder until the Xing header unit lands: no input frame is taken for a Xing header.
#include "encoder_core/xing_header.h"

int xing_parse(xing_tag_info* info, const uint8_t*) {
  info->flags = 0;
  return 0;
}
