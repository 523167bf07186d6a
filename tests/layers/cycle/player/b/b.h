#pragma once
#include "player/a/a.h"
