#pragma once
// The name search: a regular expression (ECMAScript, case ignored) looked
// for anywhere in the names of every file below the root, at any depth.
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/recovered.h"
#include "results/work_seams.h"

namespace vantor {

// A name pattern as the search takes it: ECMAScript, case ignored, matched
// anywhere in a name (the save's --match uses the same).
class NamePattern {
public:
    // Nullopt when `pattern` is no valid regular expression.
    static std::optional<NamePattern> compile(std::string_view pattern);
    bool matches(std::string_view utf8Name) const;

private:
    explicit NamePattern(std::regex compiled) : regex(std::move(compiled)) {}
    std::regex regex;
};

struct SearchHit {
    EntryRef entry = 0;
    std::string path;  // "ROOT/docs/a.txt"
    RecoveredItem item;
    bool orphan = false;  // under the reader's node for entries whose folder is unknown
};

struct SearchReport {
    bool patternValid = true;
    bool stopped = false;
    std::int64_t hits = 0;
};

// Walks the root's folders and matches file names; every match goes to
// onHit as it is found. An empty pattern finds nothing.
SearchReport searchNames(EntrySource& source, std::string_view pattern, const std::string& rootLabel,
                         const WorkSeams& seams, const std::function<void(const SearchHit&)>& onHit);

}  // namespace vantor
