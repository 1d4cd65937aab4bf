#pragma once
// The colour-map and theme models are shared state of the frame (the catalog owns them); the
// colour editors' users find them under this name too.
#include "kyr_gui/frame/color_models.h"
