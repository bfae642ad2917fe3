// The endings with the console linked, whose handlers go in front of
// the signals of a crash: see endings.h.
#include "endings.h"
