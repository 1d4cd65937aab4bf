#include "kyr_gui/frame/shared_models.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include "kyr_api-3/console.h"

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// ---- model management: prova_model.cpp ----------------------------------------------------------------

// ---- commits, themes, colour maps ---------------------------------------------------------------------


}  // namespace KYR::ClientGUI
