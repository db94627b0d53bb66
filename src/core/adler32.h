#pragma once
// Adler-32 (RFC 1950): the checksum EWF images keep after each uncompressed
// chunk. Verifying every chunk of a large image is most of the work of
// reading it, so this one uses AVX2 where the processor has it.
#include <cstdint>
#include <span>

namespace vantor {

// The checksum of `bytes` continued from `adler` (1 to start a new one).
std::uint32_t adler32Of(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);
// The same without vector instructions (what adler32Of falls back to).
std::uint32_t adler32Portable(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);

}  // namespace vantor
