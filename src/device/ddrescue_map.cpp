// Parsing a ddrescue mapfile (ddrescue_map.h). The layout, as ddrescue writes
// it and reads it back:
//   # comment lines, anywhere
//   0x00120000     ?               1      <- current position, status, pass (pass since 1.20)
//   0x00000000  0x00100000  +             <- blocks: position, size, status
// Numbers are C integers: decimal, 0x hexadecimal or 0 octal. The blocks
// follow one another without gaps or overlaps.
#include "device/ddrescue_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vantor {

namespace {

// Bounded: a map names one block per line, and no real one comes near this.
constexpr std::size_t kLargestMap = std::size_t{256} << 20;

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

// A C integer as ddrescue reads it (base 0): 0x hex, leading 0 octal, else decimal.
std::optional<std::uint64_t> numberOf(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (digit >= base) return std::nullopt;
        // Positions are kept below 2^63, as off_t has them.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string q = "'";
    q += text.substr(0, kShown);
    if (text.size() > kShown) q += "...";
    return q + "'";
}

}  // namespace

std::optional<RescueMap> RescueMap::parse(std::string_view text, std::string& error) {
    RescueMap map;
    bool statusSeen = false;
    bool anyBlock = false;
    std::uint64_t expected = 0;  // where the next block must start
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    while (at < text.size()) {
        const std::size_t eol = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        ++lineNumber;
        const auto fields = fieldsOf(line);
        if (fields.empty() || fields[0][0] == '#') continue;
        if (!statusSeen) {
            // The status line: current position, current status, and since
            // ddrescue 1.20 the current pass.
            if (fields.size() < 2 || fields.size() > 3)
                return fail("expected the status line 'position status [pass]', found " + quoted(line));
            if (!numberOf(fields[0])) return fail(quoted(fields[0]) + " is not a position");
            if (fields[1].size() != 1 || std::string_view("?*/-FG+").find(fields[1][0]) == std::string_view::npos)
                return fail(quoted(fields[1]) + " is not a ddrescue status (one of ? * / - F G +)");
            if (fields.size() == 3 && !numberOf(fields[2])) return fail(quoted(fields[2]) + " is not a pass number");
            statusSeen = true;
            continue;
        }
        if (fields.size() != 3) return fail("expected a block 'position size status', found " + quoted(line));
        const auto pos = numberOf(fields[0]);
        const auto size = numberOf(fields[1]);
        if (!pos) return fail(quoted(fields[0]) + " is not a position");
        if (!size) return fail(quoted(fields[1]) + " is not a size");
        if (*size == 0) return fail("the block at " + std::to_string(*pos) + " is empty");
        if (*size > static_cast<std::uint64_t>(INT64_MAX) - *pos)
            return fail("the block at " + std::to_string(*pos) + " ends past 2^63");
        if (fields[2].size() != 1 || std::string_view("?*/-+").find(fields[2][0]) == std::string_view::npos)
            return fail(quoted(fields[2]) + " is not a block status (one of ? * / - +)");
        if (anyBlock && *pos != expected)
            return fail("the block at " + std::to_string(*pos) + " does not start where the one before it ends (" +
                        std::to_string(expected) + ")");
        // ddrescue's blocks are contiguous; a first block past 0 leaves the
        // bytes before it untried.
        if (!anyBlock && *pos > 0) appendRange(map.gaps, 0, *pos);
        if (fields[2][0] != '+') appendRange(map.gaps, *pos, *size);
        anyBlock = true;
        expected = *pos + *size;
    }
    if (!statusSeen) {
        error = "no status line: this is not a ddrescue map";
        return std::nullopt;
    }
    if (!anyBlock) {
        error = "the map lists no blocks";
        return std::nullopt;
    }
    map.mapEnd = expected;
    return map;
}

std::optional<RescueMap> RescueMap::load(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    bool tooLarge = false, failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kLargestMap) {
            tooLarge = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed || tooLarge) {
        error = failed ? "it could not be read" : "it is larger than any ddrescue map (256 MiB)";
        return std::nullopt;
    }
    return parse(text, error);
}

std::optional<std::uint64_t> RescueMap::firstUnread(std::uint64_t from, std::uint64_t to) const {
    if (from >= to) return std::nullopt;
    // The first gap that ends after `from`.
    const auto it = std::upper_bound(gaps.begin(), gaps.end(), from,
                                     [](std::uint64_t at, const ByteRange& r) { return at < r.end(); });
    std::optional<std::uint64_t> first;
    if (it != gaps.end() && it->first < to) first = std::max(it->first, from);
    if (to > mapEnd) {
        const std::uint64_t past = std::max(mapEnd, from);
        if (!first || past < *first) first = past;
    }
    return first;
}

}  // namespace vantor
