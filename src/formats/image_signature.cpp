#include "formats/image_signature.h"

namespace vantor {

std::string_view imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::raw: return "raw";
        case ImageFormat::splitRaw: return "split raw";
        case ImageFormat::e01: return "E01";
        case ImageFormat::ex01: return "Ex01";
        case ImageFormat::vhd: return "VHD";
        case ImageFormat::vhdx: return "VHDX";
        case ImageFormat::vmdk: return "VMDK";
        case ImageFormat::qcow: return "qcow";
    }
    return "raw";
}

namespace {

bool startsWith(Bytes b, std::string_view magic) { return hasText(b, 0, magic); }

// A VMDK descriptor is text; its first line names it, perhaps after blank
// lines or spaces an editor left.
bool isVmdkDescriptor(Bytes head) {
    std::size_t at = 0;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
    if (!hasText(head, at, "#")) return false;
    ++at;
    while (at < head.size() && head[at] == ' ') ++at;
    return hasText(head, at, "Disk DescriptorFile");
}

}  // namespace

ImageFormat identifyImage(Bytes head, Bytes tail) {
    using namespace std::string_view_literals;
    if (startsWith(head, "EVF\x09\x0d\x0a\xff\x00"sv)) return ImageFormat::e01;
    if (startsWith(head, "EVF2\x0d\x0a\x81\x00"sv)) return ImageFormat::ex01;
    if (startsWith(head, "QFI\xfb"sv)) return ImageFormat::qcow;
    if (startsWith(head, "vhdxfile"sv)) return ImageFormat::vhdx;
    if (startsWith(head, "KDMV"sv) || isVmdkDescriptor(head)) return ImageFormat::vmdk;
    // A dynamic VHD starts with a copy of its footer; a fixed one is the raw
    // disk with the footer behind it (511 bytes long in the oldest writers).
    if (startsWith(head, "conectix"sv)) return ImageFormat::vhd;
    if (tail.size() >= 512 && (hasText(tail, tail.size() - 512, "conectix") || hasText(tail, tail.size() - 511, "conectix")))
        return ImageFormat::vhd;
    return ImageFormat::raw;
}

}  // namespace vantor
