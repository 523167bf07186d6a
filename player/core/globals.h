// The player's settings and clocks are members of the session.
#pragma once

#include "player/core/session.h"
