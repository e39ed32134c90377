#pragma once

// The API level lives with the foundation so that connections can use it without the node model.
#include "foundation/api_level.hpp"
