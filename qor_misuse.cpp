// qor_misuse.cpp: the misuse stops are inline in <qor/qor_misuse.h>, so
// that code built from the headers alone needs no library. This source
// compiles that header by itself, as the first include, so that it stays
// self-contained.
#include <qor/qor_misuse.h>
