// List texts (entry_texts.h).
#include "results/entry_texts.h"

namespace vantor {

namespace {

// One flag bit of an attribute word and the text appended to the list column when that bit is set.
struct Letter {
    std::uint32_t bit;
    const char* text;
};

// Appends texts in table order, not bit order, and ignores bits no entry names. Unix mode 0644
// against kUnix gives 0004 "-OR", 0040 "-GR", 0200 "-UW", 0400 "-UR", so the result is
// "-OR-GR-UW-UR". A zero word gives an empty string.
std::string lettersOf(std::uint32_t bits, const Letter* letters, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        if (bits & letters[i].bit) text += letters[i].text;
    return text;
}

}  // namespace

std::string attributeText(AttributeKind kind, std::uint32_t bits) {
    // Permission bits from the lowest up: others, group, user; execute, write, read.
    static constexpr Letter kUnix[] = {{0001, "-OE"}, {0002, "-OW"}, {0004, "-OR"}, {0010, "-GE"}, {0020, "-GW"},
                                       {0040, "-GR"}, {0100, "-UE"}, {0200, "-UW"}, {0400, "-UR"}};
    // Listed out of bit order (0x0200 comes before 0x0020), and the text follows this order, so
    // reordering the rows changes the column's text.
    static constexpr Letter kNtfs[] = {{0x0001, "-R"}, {0x0002, "-H"}, {0x0200, "-S"},
                                       {0x0020, "-A"}, {0x0800, "-C"}, {0x4000, "-E"}};
    static constexpr Letter kFat[] = {{0x01, "-R"}, {0x02, "-H"}, {0x04, "-S"}, {0x20, "-A"}};
    // The owner's bits first, then others' and the group's, from the lowest up.
    static constexpr Letter kHfs[] = {{0100, "-Owner:X"}, {0200, "-Owner:W"}, {0400, "-Owner:R"},
                                      {0001, "-OX"},      {0002, "-OW"},      {0004, "-OR"},
                                      {0010, "-GX"},      {0020, "-GW"},      {0040, "-GR"}};
    // AttributeKind::none, and any kind without a case here, leaves the column empty.
    switch (kind) {
        case AttributeKind::unixMode: return lettersOf(bits, kUnix, std::size(kUnix));
        case AttributeKind::ntfsFileName: return lettersOf(bits, kNtfs, std::size(kNtfs));
        case AttributeKind::fat: return lettersOf(bits, kFat, std::size(kFat));
        case AttributeKind::hfsMode: return lettersOf(bits, kHfs, std::size(kHfs));
        case AttributeKind::none: break;
    }
    return {};
}

// Fills only texts that are still empty, so a text a reader already set is kept. A time text is
// made only when that time is present.
void fillListTexts(RecoveredItem& item) {
    if (item.creationText.empty() && item.creation) item.creationText = formatTimeText(*item.creation);
    if (item.accessText.empty() && item.access)
        item.accessText = item.accessIsDateOnly ? formatDateText(toLocalTm(*item.access)) : formatTimeText(*item.access);
    if (item.modificationText.empty() && item.modification) item.modificationText = formatTimeText(*item.modification);
    // The size text is always filled, because size has no absent state.
    if (item.sizeColumnText.empty()) item.sizeColumnText = formatSizeText(static_cast<std::int64_t>(item.size));
    // This may stay empty (kind none or no listed bits set), in which case it is worked out again
    // on the next call.
    if (item.attributeText.empty()) item.attributeText = attributeText(item.attributeKind, item.attributes);
}

}  // namespace vantor
