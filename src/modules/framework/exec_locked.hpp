#pragma once

// `execLocked`, the caller side of a locked operation, is declared with the module base.
#include "modules/framework/basic_core_module.hpp"
