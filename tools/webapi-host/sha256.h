// SHA-256 (FIPS 180-4), as sha256sum prints it: what names a fixture's states and modules.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The 64 lower-case hexadecimal digits of the SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);

}  // namespace host
