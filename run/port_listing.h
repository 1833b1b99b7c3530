#pragma once

#include "texts/texts.h"

// --list-ports: each serial port there is, with what tells it apart and the way a capture through
// it would take at about what cost a picture, on standard output; or the line that there are none.
// Opens no port. False when the list could not be written (a full disk), as for the help.
bool print_port_list(const Texts& texts);
