// The program's one application object.
#include "fixora.h"

CFixoraApp theApp;
