// The stream primitives for the model's sources.
#pragma once

#include "common/header.h"
