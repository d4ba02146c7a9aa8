#include "lang/controls.h"
