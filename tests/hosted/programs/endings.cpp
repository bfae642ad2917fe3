// The endings, alone: see endings.h.
#include "endings.h"
