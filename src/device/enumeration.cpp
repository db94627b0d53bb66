#include "device/enumeration.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>
#include <fstream>
#include <map>
#include <sstream>

#include "device/FileReadSeek.h"
#include "device/boot_sector.h"

namespace vantor {
namespace fs = std::filesystem;
namespace {

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Whole disks worth offering; partitions, ram disks and device-mapper nodes are not drives.
bool isDriveName(const std::string& name, const fs::path& dir) {
    if (startsWith(name, "loop")) return fs::exists(dir / "loop" / "backing_file");
    if (startsWith(name, "nvme")) return name.find('n', 4) != std::string::npos && name.find('p') == std::string::npos;
    return startsWith(name, "sd") || startsWith(name, "vd") || startsWith(name, "xvd") ||
           startsWith(name, "mmcblk") || startsWith(name, "hd");
}

std::string readTrimmed(const fs::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The order people count devices in: numbers by value (nvme2n1 before
// nvme10n1, sda2 before sda10) and, within a name's letters, shorter first
// (sdz before sdaa, as the kernel hands the letters out).
bool beforeInDeviceOrder(std::string_view a, std::string_view b) {
    const auto run = [](std::string_view s, std::size_t at) {
        const bool digits = std::isdigit(static_cast<unsigned char>(s[at])) != 0;
        std::size_t end = at;
        while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) != 0) == digits) ++end;
        return std::pair{s.substr(at, end - at), digits};
    };
    std::size_t i = 0, j = 0;
    bool first = true;
    while (i < a.size() && j < b.size()) {
        const auto [ra, digitsA] = run(a, i);
        const auto [rb, digitsB] = run(b, j);
        if (digitsA && digitsB) {
            const std::string_view na = ra.substr(std::min(ra.find_first_not_of('0'), ra.size()));
            const std::string_view nb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
        } else if (!digitsA && !digitsB && !first && ra.size() != rb.size()) {
            return ra.size() < rb.size();
        } else if (!digitsA && !digitsB && first) {
            // The leading letters: the family ("sd", "nvme") and, for sd, vd,
            // hd and xvd, the disk's letters after it.
            const auto family = [](std::string_view r) {
                for (std::string_view f : {"xvd", "sd", "vd", "hd"})
                    if (r.size() > f.size() && r.substr(0, f.size()) == f) return f;
                return r;
            };
            const std::string_view fa = family(ra), fb = family(rb);
            if (fa != fb) return fa < fb;
            if (ra.size() != rb.size()) return ra.size() < rb.size();
            if (ra != rb) return ra < rb;
        } else if (ra != rb) {
            return ra < rb;
        }
        i += ra.size();
        j += rb.size();
        first = false;
    }
    return a.size() - i < b.size() - j;
}

std::vector<std::string> sortedNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return beforeInDeviceOrder(a, b); });
    return names;
}

// Mount points by device name ("sda1", "dm-0"), from the mount table. A
// source named through a link (/dev/mapper/vg-root, /dev/md/home) is
// followed to the node it stands for.
std::map<std::string, std::string> mountPoints(const SystemRoots& roots) {
    std::map<std::string, std::string> points;
    std::ifstream in(roots.mounts);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target) || !startsWith(source, "/dev/")) continue;
        const fs::path node = roots.dev / source.substr(5);
        std::error_code ec;
        const fs::path real = fs::canonical(node, ec);
        const std::string name = (ec ? node : real).filename().string();
        if (!points.count(name)) points[name] = target;
    }
    return points;
}

}  // namespace

std::string volumeSizeText(std::uint64_t bytes) {
    return std::to_string(static_cast<std::int32_t>(bytes >> 20)) + "  MB";
}

std::vector<PhysicalDrive> enumerateDrives(const SystemRoots& roots) {
    std::vector<PhysicalDrive> drives;
    for (const std::string& name : sortedNames(roots.sys / "block")) {
        const fs::path dir = roots.sys / "block" / name;
        if (!isDriveName(name, dir)) continue;
        PhysicalDrive d;
        d.number = static_cast<int>(drives.size());
        d.devicePath = (roots.dev / name).string();
        const std::string vendor = readTrimmed(dir / "device" / "vendor");
        const std::string model = readTrimmed(dir / "device" / "model");
        d.label = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
        if (d.label.empty()) d.label = d.devicePath;
        drives.push_back(d);
    }
    return drives;
}

std::vector<VolumeRecord> enumerateVolumes(const SystemRoots& roots) {
    const auto points = mountPoints(roots);
    std::vector<std::string> names;
    for (const std::string& disk : sortedNames(roots.sys / "block")) {
        const fs::path dir = roots.sys / "block" / disk;
        if (!isDriveName(disk, dir)) continue;
        for (const std::string& part : sortedNames(dir))
            if (fs::exists(dir / part / "partition")) names.push_back(part);
    }
    const auto listed = [&names](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Mounted block volumes that are no partition of a listed drive (a whole
    // unpartitioned disk, a device-mapper volume).
    for (const auto& [name, target] : points)
        if (!listed(name) && fs::exists(roots.sys / "class" / "block" / name)) names.push_back(name);
    // Device-mapper volumes (LVM, an opened LUKS volume) and software RAID
    // arrays, mounted or not: a damaged file system on one is seldom mounted.
    for (const std::string& name : sortedNames(roots.sys / "block"))
        if ((startsWith(name, "dm-") || startsWith(name, "md")) && !listed(name)) names.push_back(name);

    std::vector<VolumeRecord> volumes;
    for (const std::string& name : names) {
        const std::string device = (roots.dev / name).string();
        FileReadSeek reader;
        if (!reader.open(device)) continue;  // no media, or no rights to read it
        std::vector<std::uint8_t> first(1536, 0);
        reader.readAt(0, first);
        const auto id = identifyVolumeStart(first);
        std::uint64_t bytes = reader.sizeBytes();
        const std::string sectors = readTrimmed(roots.sys / "class" / "block" / name / "size");
        if (const std::int64_t n = leadingNumber(sectors); n > 0) bytes = static_cast<std::uint64_t>(n) * 512;
        VolumeRecord r;
        r.fileSystem = id ? id->name : "Unknown";
        if (id) r.plainName = id->plainName;
        const auto mounted = points.find(name);
        // An unmounted device-mapper volume goes by its /dev/mapper name.
        const std::string mapperName = readTrimmed(roots.sys / "block" / name / "dm" / "name");
        r.rootPath = mounted != points.end() ? mounted->second
                     : !mapperName.empty()   ? (roots.dev / "mapper" / mapperName).string()
                                             : device;
        r.volumeId = device;
        r.sizeText = volumeSizeText(bytes);
        r.sizeBytes = bytes;
        r.startSector = 0;
        volumes.push_back(r);
    }
    return volumes;
}

}  // namespace vantor
