// libzorb32 / zorb32.dll: the whole core linked as one library; the core's
// units supply every export. This unit only anchors the library target and
// checks that the public header compiles on its own.
#include "include/j2534.h"
