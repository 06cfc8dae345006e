// SHA-256 (FIPS 180-4) of a byte string as 64 lower-case hex digits, for pinning outputs.
#pragma once

#include <string>

namespace velk_test {

std::string sha256_hex(const std::string& bytes);

}  // namespace velk_test
