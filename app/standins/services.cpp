#include "app/standins/services.h"

bool VideoExporter::Configure(const std::string&) { return entry_ != nullptr; }
