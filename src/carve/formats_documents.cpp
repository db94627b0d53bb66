// Carving walks of the documents formats (structure.h).
#include "carve/structure.h"

namespace vantor::carve {

void addDocumentFormats(std::vector<BuiltinFormat>&) {}

}  // namespace vantor::carve
