#include "player/b/b.h"
