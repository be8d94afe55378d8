// The store's JSON reader and writer moved to utils/json.h; this name is
// kept for the sync sources until they include the new one.
#pragma once

#include "utils/json.h"
