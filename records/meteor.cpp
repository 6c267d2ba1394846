/*
 * Makes a meteor record with its defaults, such as id -1.
 */
#include "records/meteor.h"

std::shared_ptr<Simd::Motion::Detector::Meteor> MakeMeteor() {
    return std::make_shared<Simd::Motion::Detector::Meteor>();
}
