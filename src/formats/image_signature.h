#pragma once
// Which container a disk image file is, told by its own bytes: the first
// sector, and for a fixed VHD the footer in its last 512 bytes. The file's
// name is never asked: an E01 copied to disk.img is still an E01.
#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace vantor {

enum class ImageFormat { raw, splitRaw, e01, ex01, vhd, vhdx, vmdk, qcow };

// The name a user knows the format by ("E01", "VHDX", "split raw", ...).
std::string_view imageFormatName(ImageFormat format);

// `head` is the start of the file (512 bytes are enough), `tail` its last
// 512 bytes (or fewer for a shorter file). Anything not recognised is raw.
ImageFormat identifyImage(Bytes head, Bytes tail);

}  // namespace vantor
