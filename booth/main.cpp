// Placeholder entry point until the booth's main menu is written.
#include "portico.h"
int main() { return 0; }
