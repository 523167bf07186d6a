#pragma once
#include "player/high/high.h"
