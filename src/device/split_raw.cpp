// A raw image in pieces (image_backends.h): `split -b` and imagers that cut
// at a size name them NAME.001, NAME.002, ... (or from .000, of any width
// from two digits) or NAME.aa, NAME.ab, ... Only the first piece starts a
// set; the pieces are read as one disk, in name order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "device/image_backends.h"

namespace vantor {

namespace {

// More pieces than this is not a set anyone cut by hand or by an imager.
constexpr std::size_t kMostSegments = 100000;

// The suffix after the last '.', when it can start a set: all digits ending
// in 0 or 1 with only zeros before ("00", "001"), or all 'a' ("aa", "aaa").
std::optional<std::string> firstSuffix(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    const std::string suffix = path.substr(dot + 1);
    if (suffix.size() < 2 || suffix.size() > 4) return std::nullopt;
    const bool digits = std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        if (suffix.find_first_not_of('0') < suffix.size() - 1) return std::nullopt;
        if (suffix.back() != '0' && suffix.back() != '1') return std::nullopt;
        return suffix;
    }
    if (std::all_of(suffix.begin(), suffix.end(), [](char c) { return c == 'a'; })) return suffix;
    return std::nullopt;
}

// The suffix after `s` of the same width, or nullopt past the last one.
std::optional<std::string> nextSuffix(std::string s) {
    const char low = s[0] >= '0' && s[0] <= '9' ? '0' : 'a';
    const char high = low == '0' ? '9' : 'z';
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] != high) {
            ++s[i];
            return s;
        }
        s[i] = low;
    }
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class SplitRaw final : public ImageBackend {
public:
    struct Piece {
        int fd = -1;
        std::uint64_t start = 0;  // in the whole disk
        std::uint64_t length = 0;
    };
    explicit SplitRaw(std::vector<Piece> pieces) : pieces(std::move(pieces)) {}
    ~SplitRaw() override {
        for (const Piece& p : pieces) ::close(p.fd);
    }
    std::uint64_t size() const override { return pieces.empty() ? 0 : pieces.back().start + pieces.back().length; }

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        std::size_t got = 0;
        // The piece holding `offset`: the last one starting at or before it.
        auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                   [](std::uint64_t at, const Piece& p) { return at < p.start; });
        if (it == pieces.begin()) return 0;
        --it;
        while (got < dest.size() && it != pieces.end()) {
            const std::uint64_t at = offset + got;
            if (at >= it->start + it->length) {
                ++it;
                continue;
            }
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(dest.size() - got, it->start + it->length - at));
            const ssize_t n = ::pread(it->fd, dest.data() + got, want, static_cast<off_t>(at - it->start));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < want) break;  // the piece failed mid-way
        }
        return got;
    }

private:
    std::vector<Piece> pieces;
};

}  // namespace

std::vector<std::string> splitRawSegments(const std::string& path) {
    const auto first = firstSuffix(path);
    if (!first) return {};
    const std::string base = path.substr(0, path.size() - first->size());
    std::vector<std::string> names{path};
    for (auto s = nextSuffix(*first); s && names.size() < kMostSegments; s = nextSuffix(*s)) {
        if (!exists(base + *s)) break;
        names.push_back(base + *s);
    }
    // A set whose second piece is missing is still a set: opening it says so.
    if (names.size() == 1) {
        const auto second = nextSuffix(*first);
        const auto third = second ? nextSuffix(*second) : std::nullopt;
        if (!third || !exists(base + *third)) return {};
    }
    return names;
}

OpenedImage openSplitRaw(const std::vector<std::string>& segments) {
    std::vector<SplitRaw::Piece> pieces;
    auto fail = [&](std::string why) {
        for (const auto& p : pieces) ::close(p.fd);
        return OpenedImage{nullptr, std::move(why)};
    };
    auto baseName = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
    std::uint64_t start = 0;
    for (const std::string& name : segments) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail("cannot open " + baseName(name) + ": " + std::strerror(errno));
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
            ::close(fd);
            return fail(baseName(name) + " is empty");
        }
        pieces.push_back({fd, start, static_cast<std::uint64_t>(st.st_size)});
        start += static_cast<std::uint64_t>(st.st_size);
    }
    // Every piece but the last is cut at the same size; a shorter one in the
    // middle was cut short, and all after it would be read at the wrong place.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
        if (pieces[i].length != pieces[0].length)
            return fail(baseName(segments[i]) + " holds " + std::to_string(pieces[i].length) + " bytes where " +
                        baseName(segments[0]) + " holds " + std::to_string(pieces[0].length) +
                        ": it is truncated, or the pieces are not of one set");
    if (pieces.size() >= 2 && pieces.back().length > pieces[0].length)
        return fail(baseName(segments.back()) + " is longer than the pieces before it: the pieces are not of one set");
    // A gap in the names (NAME.003 missing while NAME.004 is there) ends the
    // set early and would lose the rest of the disk without a word.
    const std::string& last = segments.back();
    const std::string base = last.substr(0, last.rfind('.') + 1);
    if (auto missing = nextSuffix(last.substr(last.rfind('.') + 1))) {
        for (auto later = nextSuffix(*missing); later; later = nextSuffix(*later)) {
            if (exists(base + *later))
                return fail(baseName(base + *missing) + " is missing (" + baseName(base + *later) + " is there)");
            break;  // one name further is enough to tell a gap
        }
    }
    return {std::make_unique<SplitRaw>(std::move(pieces)), {}};
}

}  // namespace vantor
