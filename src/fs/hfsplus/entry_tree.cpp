// Entries from catalog records, hard links, and the tree they form (HFSP.h).
#include <algorithm>
#include <optional>

#include "core/text.h"
#include "fs/hfsplus/HFSP.h"

namespace vantor {

using namespace hfsplus;

namespace {

// Where the volume keeps the files of hard links and the folders of
// folder links; the first name starts with four NULs so nobody sees it.
const std::string kPrivateFiles("\0\0\0\0HFS+ Private Data", 21);
const std::string kPrivateFolders(".HFS+ Private Directory Data\r");

// A name as the catalog stores it, in UTF-8 as every system shows it: the
// catalog keeps a ':' typed by the user as '/', which a path cannot hold.
std::string displayName(const std::u16string& stored) {
    std::string name = utf16ToUtf8(stored);
    std::replace(name.begin(), name.end(), '/', ':');
    return name;
}

// The later of a record's change dates: of two copies of a deleted
// record, the one written last wins.
std::uint32_t lastChange(const CatalogRecord& r) { return std::max(r.attributeModDate, r.contentModDate); }

// Names in the order Finder shows them: letters without regard to case.
std::string sortKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

void HFSP::addRecord(const CatalogRecord& r, Source source, std::uint64_t order) {
    if ((!r.isFile() && !r.isFolder()) || r.id == 0) return;
    const bool live = source == Source::live;
    HfsCatalogEntry e;
    e.record = r;
    e.name = displayName(r.name);
    e.record.name.clear();  // kept once, as UTF-8
    e.record.name.shrink_to_fit();
    e.source = source;
    e.deleted = !live;
    e.order = order;
    if (const auto it = byId.find(r.id); it != byId.end()) {
        HfsCatalogEntry& known = catalogEntries[it->second];
        if (known.source == Source::live) {
            // Two live records with one ID: one of them is damaged, and
            // both are shown rather than one hidden. A sweep meets old
            // copies of nodes too: there the newer copy stands.
            if (live && deepMode) {
                if (lastChange(r) > lastChange(known.record)) known = std::move(e);
            } else if (live) {
                e.duplicateId = true;
                catalogEntries.push_back(std::move(e));
            }
            return;
        }
        if (live || lastChange(r) > lastChange(known.record)) known = std::move(e);
        return;
    }
    byId.emplace(r.id, static_cast<std::uint32_t>(catalogEntries.size()));
    catalogEntries.push_back(std::move(e));
}

void HFSP::addThread(const CatalogRecord& r, Source source) {
    // A file's thread names a file, whose content its thread cannot give;
    // a folder's names a folder its children can still be found under.
    if (r.type != RecordType::folderThread) return;
    const auto it = threads.find(r.parentId);  // a thread's key holds the item's own ID
    if (it != threads.end() && (it->second.source == Source::live || source != Source::live)) return;
    threads[r.parentId] = Thread{r.threadParentId, r.threadName, source};
}

void HFSP::linkCatalogEntries() {
    ctx.progress.setStatus("Maintaining Parent Child....");
    const auto root = byId.find(kRootFolderId);
    if (root == byId.end() || !catalogEntries[root->second].record.isFolder()) {
        if (!catalogEntries.empty())
            warnScan("the root folder's record was not found: its folders and files are shown under a root made for them");
        HfsCatalogEntry made;
        made.record.type = RecordType::folder;
        made.record.id = kRootFolderId;
        made.record.parentId = kRootParentId;
        made.synthetic = true;
        byId[kRootFolderId] = static_cast<std::uint32_t>(catalogEntries.size());
        catalogEntries.push_back(std::move(made));
    }
    rootIndex = byId[kRootFolderId];
    catalogEntries[rootIndex].deleted = false;
    resolveHardLinks();
    // Stand-in folders are added as parents are looked up; they get their
    // own parents in the same pass.
    for (std::uint32_t i = 0; i < catalogEntries.size(); ++i) {
        if (i == rootIndex || i == orphanIndex || catalogEntries[i].parent != kNone) continue;
        const std::uint32_t parentId = catalogEntries[i].record.parentId;
        const std::uint32_t parent = folderFor(parentId, i);
        catalogEntries[i].parent = parent;
    }
    placeUnreachable();
    markOverwritten();
    orderChildren();
}

std::uint32_t HFSP::orphanNode() {
    if (orphanIndex != kNone) return orphanIndex;
    HfsCatalogEntry node;
    node.record.type = RecordType::folder;
    node.name = "ORPHAN_ENTRY";
    node.synthetic = true;
    node.parent = rootIndex;
    orphanIndex = static_cast<std::uint32_t>(catalogEntries.size());
    catalogEntries.push_back(std::move(node));
    return orphanIndex;
}

std::uint32_t HFSP::folderFor(std::uint32_t cnid, std::uint32_t child) {
    if (const auto it = byId.find(cnid); it != byId.end() && it->second != child) {
        // A file named as a folder's parent is damage: the entry is an orphan.
        return catalogEntries[it->second].record.isFolder() ? it->second : orphanNode();
    }
    // Only the root has the root's parent; nothing else may hang nowhere.
    if (cnid <= kRootParentId || byId.count(cnid)) return orphanNode();
    // A folder whose own record is gone: named by its thread where one
    // survived, by its ID otherwise.
    HfsCatalogEntry standIn;
    standIn.record.type = RecordType::folder;
    standIn.record.id = cnid;
    standIn.standIn = true;
    if (const auto t = threads.find(cnid); t != threads.end()) {
        standIn.name = displayName(t->second.name);
        standIn.record.parentId = t->second.parent;
        standIn.deleted = t->second.source != Source::live;
        standIn.source = t->second.source;
    } else {
        standIn.name = "FOLDER_" + std::to_string(cnid);
        standIn.record.parentId = 0;  // under the orphan node
        standIn.deleted = catalogEntries[child].deleted;
    }
    const auto index = static_cast<std::uint32_t>(catalogEntries.size());
    byId[cnid] = index;
    catalogEntries.push_back(std::move(standIn));
    return index;
}

void HFSP::placeUnreachable() {
    // Every entry must reach the root through its parents: a chain that
    // loops is cut and hung under the orphan node.
    enum : std::uint8_t { unknown, onPath, reachable };
    std::vector<std::uint8_t> state(catalogEntries.size(), unknown);
    state[rootIndex] = reachable;
    std::vector<std::uint32_t> path;
    for (std::uint32_t i = 0; i < catalogEntries.size(); ++i) {
        path.clear();
        std::uint32_t j = i;
        while (j != kNone && state[j] == unknown) {
            state[j] = onPath;
            path.push_back(j);
            j = catalogEntries[j].parent;
        }
        if (j == kNone || state[j] == onPath) {
            const std::uint32_t cut = path.back();
            catalogEntries[cut].parent = orphanNode();
            state.resize(catalogEntries.size(), reachable);
        }
        for (const std::uint32_t p : path) state[p] = reachable;
    }
}

void HFSP::resolveHardLinks() {
    std::uint32_t privateFiles = kNone, privateFolders = kNone;
    for (std::uint32_t i = 0; i < catalogEntries.size(); ++i) {
        const HfsCatalogEntry& e = catalogEntries[i];
        if (!e.record.isFolder() || e.record.parentId != kRootFolderId) continue;
        if (e.name == kPrivateFiles && (privateFiles == kNone || !e.deleted)) privateFiles = i;
        if (e.name == kPrivateFolders && (privateFolders == kNone || !e.deleted)) privateFolders = i;
    }
    std::unordered_map<std::string, std::uint32_t> nodes;  // "iNode<n>" and "dir_<n>", live ones first
    for (std::uint32_t i = 0; i < catalogEntries.size(); ++i) {
        const HfsCatalogEntry& e = catalogEntries[i];
        const bool inFiles = privateFiles != kNone && e.record.parentId == catalogEntries[privateFiles].record.id;
        const bool inFolders = privateFolders != kNone && e.record.parentId == catalogEntries[privateFolders].record.id;
        if (!inFiles && !inFolders) continue;
        const auto [it, added] = nodes.emplace(e.name, i);
        if (!added && catalogEntries[it->second].deleted && !e.deleted) it->second = i;
    }
    std::uint32_t missing = 0;
    for (HfsCatalogEntry& e : catalogEntries) {
        std::string target;
        if (e.record.isFileHardLink()) target = "iNode" + std::to_string(e.record.special);
        else if (e.record.isFolderHardLink()) target = "dir_" + std::to_string(e.record.special);
        else continue;
        const auto it = nodes.find(target);
        if (it != nodes.end()) e.linkTarget = it->second;
        else if (!e.deleted) ++missing;
    }
    if (missing)
        warnScan(std::to_string(missing) + " hard links name a file the private folder does not hold: "
                 "they are saved empty");
}

void HFSP::markOverwritten() {
    if (allocation.empty()) return;
    for (HfsCatalogEntry& e : catalogEntries) {
        if (!e.deleted || !e.record.isFile()) continue;
        for (const auto& [fork, type] : {std::pair{&e.record.dataFork, kDataFork}, std::pair{&e.record.resourceFork, kResourceFork}}) {
            for (const ForkRun& run : runsOf(e, *fork, type).runs) {
                for (std::uint64_t b = run.volumeBlock; b < std::uint64_t{run.volumeBlock} + run.count && !e.overwritten; ++b)
                    e.overwritten = blockInUse(b);
            }
        }
    }
}

void HFSP::orderChildren() {
    // Live records keep the catalog's own order: along the leaf chain, each
    // node's records in turn, which is the order of their keys. Everything
    // else is ordered by name.
    std::vector<std::uint32_t> rank(nextLeaf.size(), kNone);
    std::uint32_t r = 0;
    for (std::uint32_t n = catalog.header().firstLeafNode; n != 0 && n < nextLeaf.size() && rank[n] == kNone; n = nextLeaf[n])
        rank[n] = r++;
    const auto catalogOrder = [&](const HfsCatalogEntry& e) -> std::optional<std::uint64_t> {
        const std::uint64_t node = e.order >> 16;
        if (deepMode || e.source != Source::live || e.standIn || e.synthetic || node >= rank.size() || rank[node] == kNone)
            return std::nullopt;
        return (std::uint64_t{rank[node]} << 16) | (e.order & 0xFFFF);
    };
    std::vector<std::uint32_t> order;
    order.reserve(catalogEntries.size());
    std::vector<std::optional<std::uint64_t>> ranks(catalogEntries.size());
    std::vector<std::string> keys(catalogEntries.size());
    for (std::uint32_t i = 0; i < catalogEntries.size(); ++i) {
        catalogEntries[i].firstChild = catalogEntries[i].nextSibling = kNone;
        if (i == rootIndex) continue;
        ranks[i] = catalogOrder(catalogEntries[i]);
        if (!ranks[i]) keys[i] = sortKey(catalogEntries[i].name);
        order.push_back(i);
    }
    // Live entries first, the orphan node last in the root.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const HfsCatalogEntry& x = catalogEntries[a];
        const HfsCatalogEntry& y = catalogEntries[b];
        if (x.parent != y.parent) return x.parent < y.parent;
        if ((a == orphanIndex) != (b == orphanIndex)) return b == orphanIndex;
        if (x.deleted != y.deleted) return y.deleted;
        if (ranks[a].has_value() != ranks[b].has_value()) return ranks[a].has_value();
        if (ranks[a]) return *ranks[a] < *ranks[b];
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        if (x.name != y.name) return x.name < y.name;
        return a < b;
    });
    std::vector<std::uint32_t> last(catalogEntries.size(), kNone);
    for (const std::uint32_t i : order) {
        const std::uint32_t p = catalogEntries[i].parent;
        if (p == kNone) continue;
        if (last[p] == kNone) catalogEntries[p].firstChild = i;
        else catalogEntries[last[p]].nextSibling = i;
        last[p] = i;
    }
}

}  // namespace vantor
