#pragma once
// HFS+ B-tree nodes, as the catalog and the extents-overflow file hold them:
// the record offsets kept backwards from the node's end, each checked
// against the node before a record is handed out (the node descriptor and
// the header node are decoded in formats/hfsplus_header.h). Big-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "formats/hfsplus_header.h"

namespace vantor::hfsplus {

// The records of a node: the byte range of each, in record order. A node
// whose offsets do not rise inside the space between the descriptor and the
// offset table gives only the records before the first bad offset.
struct RecordSpan {
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
};
std::vector<RecordSpan> nodeRecords(Bytes node);

}  // namespace vantor::hfsplus
