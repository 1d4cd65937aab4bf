#pragma once
// The colour model: colour values, colour maps and the colouring of property values.

#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/color/value_text.hpp"
