// The test programs' precompiled headers: the tree's own set and GoogleTest.
#pragma once

#include "headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
