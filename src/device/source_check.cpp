// Why a source cannot be read (source_check.h).
#include "device/source_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor {

// Checks run in a fixed order: stat, then file type, then read permission. Only the first problem
// found is returned, so a missing path never reaches the permission check.
std::optional<std::string> sourceProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return std::string("is a folder, not a disk or an image");
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return std::string("is neither a disk (a block device) nor an image file");
    if (::access(path.c_str(), R_OK) != 0) {
        // errno is copied at once, before any later call can overwrite it.
        const int error = errno;
        // Only a block device gets the root hint; a regular file that is denied keeps the bare
        // system reason.
        if (S_ISBLK(st.st_mode) && (error == EACCES || error == EPERM))
            return std::string(std::strerror(error)) + ": reading a disk needs root (run with sudo)";
        return std::string(std::strerror(error));
    }
    return std::nullopt;
}

}  // namespace vantor
