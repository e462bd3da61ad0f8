#include "builder/rules/retcode.h"

int RetCode = 0;
