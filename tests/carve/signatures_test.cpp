// Definitions files of the user's own signatures: the record's bytes, adding
// never empties a file, loading takes every record of a sound file and names
// the first bad one of a broken file, and the hexadecimal text of a signature.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "carve/signature_record.h"
#include "support/support.h"

namespace vantor {
namespace {

using namespace carve;
namespace fs = std::filesystem;

SignatureRecord jpegRecord() {
    SignatureRecord r;
    r.extension = "jpeg";
    r.start = {0xFF, 0xD8, 0xFF};
    r.approxSize = 3145728;
    r.category = "Images";
    return r;
}

std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width; i-- > 0;) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(Signatures, ARecordIsItsDocumentedBytesAndAddingAppends) {
    test::ScratchDir dir;
    const fs::path file = dir.path() / "mine.sig";
    ASSERT_EQ(appendSignatureRecord(file, jpegRecord()), "");
    std::vector<std::uint8_t> b = test::readFileBytes(file);
    ASSERT_EQ(b.size(), kRecordBytes);
    EXPECT_EQ(le(b, 0, 2), 'j');
    EXPECT_EQ(le(b, 6, 2), 'g');
    EXPECT_EQ(b[10], 4);
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 11, b.begin() + 14)), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(b[31], 3);
    EXPECT_EQ(b[32], 0);
    EXPECT_EQ(b[33], 0);
    EXPECT_EQ(static_cast<std::int32_t>(le(b, 34, 4)), -1);
    EXPECT_EQ(le(b, 51, 8), 3145728u);
    EXPECT_EQ(le(b, 67, 2), 'I');
    // A second one goes after it, numbered 1; the first is untouched.
    SignatureRecord png;
    png.extension = "png";
    png.start = {0x89, 0x50, 0x4E, 0x47};
    ASSERT_EQ(appendSignatureRecord(file, png), "");
    const std::vector<std::uint8_t> both = test::readFileBytes(file);
    ASSERT_EQ(both.size(), 2 * kRecordBytes);
    EXPECT_EQ(both[kRecordBytes + 33], 1);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), both.begin()));
    const LoadedRecords loaded = loadSignatureFile(file);
    EXPECT_EQ(loaded.problem, "");
    EXPECT_EQ(loaded.records, (std::vector<SignatureRecord>{jpegRecord(), png}));
}

TEST(Signatures, AddingNeverDamagesAFileThatIsNotADefinitionsFile) {
    test::ScratchDir dir;
    const fs::path notes = dir.path() / "notes.txt";
    const std::vector<std::uint8_t> text(100, 'x');
    writeBytes(notes, text);
    EXPECT_NE(appendSignatureRecord(notes, jpegRecord()), "");
    EXPECT_EQ(test::readFileBytes(notes), text);
    // A record that is not sound is not written at all.
    SignatureRecord bad = jpegRecord();
    bad.start = {0xFF};
    const fs::path file = dir.path() / "mine.sig";
    EXPECT_NE(appendSignatureRecord(file, bad), "");
    EXPECT_FALSE(fs::exists(file));
}

TEST(Signatures, LoadingTakesEveryRecordAndNamesTheFirstBadOne) {
    test::ScratchDir dir;
    // 300 distinct records: more than a one-byte record number counts.
    const fs::path many = dir.path() / "many.sig";
    for (int i = 0; i < 300; ++i) {
        SignatureRecord r = jpegRecord();
        r.start = {0xFF, static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)};
        ASSERT_EQ(appendSignatureRecord(many, r), "");
    }
    EXPECT_EQ(loadSignatureFile(many).records.size(), 300u);

    const auto sound = encodeRecord(jpegRecord(), 0xFF);  // a number of 0xFF is ignored
    struct Case {
        const char* what;
        std::size_t at;        // byte changed in the second record (or none)
        std::uint8_t value;
        std::size_t cutBytes;  // bytes cut off the end
        const char* problem;   // expected in the message; "" for a sound file
    };
    const Case cases[] = {
        {"sound, number 0xFF", kRecordBytes, 0, 0, ""},
        {"not whole records", kRecordBytes, 0, 5, "whole number"},
        {"size field of 9 bytes", 38, 9, 0, "record 2: its size field is not 1, 2, 4 or 8"},
        {"size field past the header", 34, 0xFF, 0, "record 2: its size field"},
        {"start of 11 bytes", 31, 11, 0, "record 2: its start signature"},
        {"start of 1 byte", 31, 1, 0, "record 2: its start signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes(sound.begin(), sound.end());
        std::vector<std::uint8_t> second(sound.begin(), sound.end());
        second[12] = 0xD9;  // not identical to the first
        if (c.at < kRecordBytes) {
            second[c.at] = c.value;
            if (c.at == 34) second[38] = 4;  // a 4-byte field at offset 255
        }
        bytes.insert(bytes.end(), second.begin(), second.end());
        bytes.resize(bytes.size() - c.cutBytes);
        const fs::path file = dir.path() / "case.sig";
        writeBytes(file, bytes);
        const LoadedRecords loaded = loadSignatureFile(file);
        if (*c.problem == '\0') {
            EXPECT_EQ(loaded.problem, "");
            EXPECT_EQ(loaded.records.size(), 2u);
        } else {
            EXPECT_NE(loaded.problem.find(c.problem), std::string::npos) << loaded.problem;
            EXPECT_TRUE(loaded.records.empty());
        }
    }
    // The same record twice is loaded once.
    std::vector<std::uint8_t> twice(sound.begin(), sound.end());
    twice.insert(twice.end(), sound.begin(), sound.end());
    writeBytes(dir.path() / "twice.sig", twice);
    EXPECT_EQ(loadSignatureFile(dir.path() / "twice.sig").records.size(), 1u);
}

TEST(Signatures, HexadecimalTextIsReadStrictly) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
        bool sound;
    };
    const Case cases[] = {
        {"0xFF,0xD8,0xff", {0xFF, 0xD8, 0xFF}, true},
        {" 89, 50 ,4e,47", {0x89, 0x50, 0x4E, 0x47}, true},
        {"", {}, true},  // no end signature
        {"FF", {}, false},
        {"FF,GG", {}, false},
        {"0x1FF,00", {}, false},
        {"FF,,D8", {}, false},
        {"1,2,3,4,5,6,7,8,9,A,B", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedSignature parsed = parseSignature(c.text);
        EXPECT_EQ(parsed.problem.empty(), c.sound) << parsed.problem;
        if (c.sound) {
            EXPECT_EQ(parsed.bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace vantor
