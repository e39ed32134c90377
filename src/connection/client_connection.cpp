#include "connection/client_connection.hpp"

// The interface is header-only; this unit checks that the header stands on its own.
