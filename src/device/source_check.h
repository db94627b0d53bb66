#pragma once
// Why a path cannot be read as a source, said as the system says it, before
// anything tries to read it: a missing file, no permission (for a block
// device: that reading one needs root), a folder, or something that is
// neither a file nor a block device (a pipe would block a read for ever).
#include <optional>
#include <string>

namespace vantor {

// Nullopt when the path can be opened for reading as a source.
std::optional<std::string> sourceProblem(const std::string& path);

}  // namespace vantor
