// Carving walks of the media formats (structure.h).
#include "carve/structure.h"

namespace vantor::carve {

void addMediaFormats(std::vector<BuiltinFormat>&) {}

}  // namespace vantor::carve
