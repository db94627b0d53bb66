/*
 * Reads a folder's children as a bounded list, joins entry paths with '/', walks folders
 * depth-first handing every entry to a visitor, and resolves a slash path back to an entry.
 * childrenOf is the only place children are read, so the walk and the path lookup share its limit
 * of kMaxChildren and its stop on a repeated sibling. Each walk owns one WalkGuard that every
 * level of recursion asks before entering a folder at its depth. An orphan flag, once set by an
 * orphan group, stays set for everything below it.
 */
#include "results/entry_walk.h"

namespace vantor {

// Follows firstChild and then nextSibling, stopping at the limit, at the folder itself, or at the
// first repeat. A chain A→B→C→B gives [A, B, C].
std::vector<EntryRef> childrenOf(const EntrySource& source, EntryRef folder) {
    std::vector<EntryRef> out;
    std::unordered_set<EntryRef> seen;
    for (auto child = source.firstChild(folder); child && out.size() < kMaxChildren;
         child = source.nextSibling(*child)) {
        if (*child == folder || !seen.insert(*child).second) break;  // a circle of siblings
        out.push_back(*child);
    }
    return out;
}

// No separator check: base "root" and name "a.txt" give "root/a.txt", and an empty base gives
// "/a.txt".
std::string joinEntryPath(std::string_view base, std::string_view name) {
    std::string path(base);
    path += '/';
    path += name;
    return path;
}

// An unnamed folder adds no path part, so its children are listed directly under base instead of
// under "base/".
std::string insideFolderPath(std::string_view base, std::string_view folderName) {
    return folderName.empty() ? std::string(base) : joinEntryPath(base, folderName);
}

namespace {

// Pre-order: each child is visited before its own children. The walk goes down only when recursive
// is set and describe reports a folder.
void visitBelow(const EntrySource& source, EntryRef folder, const std::string& path, bool orphan, bool recursive,
                int depth, WalkGuard& guard, const std::function<void(const VisitedEntry&)>& visit) {
    if (!guard.enter(folder, depth)) return;
    for (const EntryRef child : childrenOf(source, folder)) {
        VisitedEntry e{child, {}, source.describe(child), orphan};
        e.path = joinEntryPath(path, e.item.name);
        visit(e);
        if (recursive && e.item.isFolder)
            visitBelow(source, child, insideFolderPath(path, e.item.name), orphan || e.item.isOrphanGroup, true,
                       depth + 1, guard, visit);
    }
}

}  // namespace

// Only entries below `folder` are visited, not the folder itself. Each call starts a fresh guard.
void visitEntries(const EntrySource& source, EntryRef folder, const std::string& path, bool recursive,
                  const std::function<void(const VisitedEntry&)>& visit) {
    WalkGuard guard;
    visitBelow(source, folder, path, false, recursive, 0, guard, visit);
}

std::optional<EntryRef> findEntryByPath(const EntrySource& source, const std::string& rootLabel, std::string_view path) {
    auto current = source.rootEntry();
    if (!current) return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    // Splitting drops empty parts, so "//a///b/" becomes ["a", "b"]. A path that is empty, or
    // holds only the root label, returns the root itself.
    for (const char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    std::size_t i = 0;
    // Only the first part is compared with the root label, and names are compared exactly, with
    // case.
    if (!parts.empty() && parts[0] == rootLabel) i = 1;
    for (; i < parts.size(); ++i) {
        std::optional<EntryRef> next;
        const bool last = i + 1 == parts.size();
        // A deleted entry may carry the name of a live one: the live one
        // is meant, the deleted one when it is all there is.
        bool nextDeleted = false;
        for (const EntryRef child : childrenOf(source, *current)) {
            const RecoveredItem item = source.describe(child);
            if (item.name != parts[i]) continue;
            // Live entries are preferred over deleted ones, and folders over other entries on
            // inner parts. For an inner part "docs" where a deleted folder comes before a live
            // folder, the deleted folder is taken first, then replaced by the live one, and the
            // loop breaks there.
            if (!next || (!last && item.isFolder && !nextDeleted) || (nextDeleted && !item.isDeleted && (last || item.isFolder))) {
                next = child;
                nextDeleted = item.isDeleted;
            }
            if ((last || item.isFolder) && !nextDeleted) break;
        }
        // No child with this name ends the lookup. An inner part that resolves to a file is not
        // rejected here.
        if (!next) return std::nullopt;
        current = next;
    }
    return current;
}

}  // namespace vantor
