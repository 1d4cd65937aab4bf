#pragma once
// Include before any Qwt header: Qwt 6.1's series store as C++20 and later accept it (the build
// writes this copy; Qwt's own is then skipped by the shared include guard).
#include "kyr_qwt_series_store.h"
