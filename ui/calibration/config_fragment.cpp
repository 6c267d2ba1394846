#include "ui/calibration/config_fragment.h"

// Stand-in until the fragment lands.
std::string BuildConfigFragment(const CalibrationPageState&, int) {
    return {};
}
