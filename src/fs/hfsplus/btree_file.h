#pragma once
// One B-tree file (catalog, extents overflow, attributes) read through its
// fork: nodes addressed by their byte offset in the fork, the header node's
// values checked against the fork's length, and the tree's map of the nodes
// in use.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/worker_control.h"
#include "fs/hfsplus/btree.h"
#include "fs/hfsplus/extents.h"

namespace vantor::hfsplus {

class BTreeFile {
public:
    // False when node 0 is not a header node with a usable node size.
    bool open(ForkReader fork);

    const HeaderRecord& header() const { return head; }
    std::uint32_t nodeSize() const { return head.nodeSize; }
    // Nodes the fork really holds: totalNodes, but never more than fit.
    std::uint32_t nodeCount() const { return nodes; }
    // Whether the map marks node `n` in use; where the map could not be
    // read, every node counts as in use.
    bool nodeInUse(std::uint32_t n) const;
    bool mapKnown() const { return !map.empty(); }
    const ForkReader& fork() const { return reader; }

    // Reads node `n` whole into `node` (nodeSize bytes); false when none of
    // it could be read. Ranges of it that could not be read are appended
    // to `unreadable`.
    bool readNode(std::uint32_t n, std::vector<std::uint8_t>& node, std::vector<ByteRange>* unreadable = nullptr) const;

    // Every node from 1 on, read in large pieces in fork order: `visit`
    // gets the node number and its bytes, and whether part of it could not
    // be read. Ends early at a stop (false then).
    using NodeVisitor = std::function<void(std::uint32_t n, Bytes node, bool damaged)>;
    bool forEachNode(WorkerControl& control, const NodeVisitor& visit) const;

private:
    void readMap();

    ForkReader reader;
    HeaderRecord head;
    std::uint32_t nodes = 0;
    std::vector<std::uint8_t> map;  // bit per node, most significant first
};

}  // namespace vantor::hfsplus
