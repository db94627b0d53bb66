// Carving walks of the pictures formats (structure.h).
#include "carve/structure.h"

namespace vantor::carve {

void addPictureFormats(std::vector<BuiltinFormat>&) {}

}  // namespace vantor::carve
