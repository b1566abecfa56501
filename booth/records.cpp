// Placeholder until the booth's record conversion is written.
#include "booth.h"
