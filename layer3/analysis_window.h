// The analysis window of the polyphase filterbank (ISO/IEC 11172-3 Table C.1).
#pragma once

extern const double analysis_window_c[512];
