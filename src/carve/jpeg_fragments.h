#pragma once
// A photo written to a file system in two pieces, something else between
// them: the JPEG's data stops making sense where the first piece ends. The
// second piece begins at some later cluster; the one whose bytes, put after
// the first piece, make the whole image decode without a single error is it.
#include <cstdint>
#include <optional>
#include <span>

#include "carve/structure.h"

namespace vantor::carve {

struct TwoPieces {
    std::uint64_t firstLength = 0;  // from the file's start
    std::uint64_t secondAt = 0;     // where the rest lies in the source
    std::uint64_t secondLength = 0;
};

// For a JPEG at `start` whose structure breaks at `brokenAt` (the walk's
// truncation point): the two pieces that make it whole, or nullopt. The cut
// is tried at the cluster boundaries (4 KiB from the file's start) just
// before the break, the second piece at every cluster boundary up to 8 MiB
// further on.
std::optional<TwoPieces> findSecondPiece(ByteSource& source, std::uint64_t start, std::uint64_t brokenAt,
                                         const BuiltinFormat& jpeg);

// Whether libjpeg-turbo decodes these bytes as one whole image, to its last
// line, without a warning about corrupt data.
bool decodesCleanly(std::span<const std::uint8_t> jpeg);

}  // namespace vantor::carve
