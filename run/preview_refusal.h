#pragma once

#include "run/message.h"
#include "run/preview_terminal.h"
#include "run/texts.h"

// The line that refuses --preview for `check`'s reason (status 2): what it needs, and for a
// terminal too small the size it needs and the size it has. Nothing when `check` refuses nothing.
void append_preview_refusal(Message& line, const Texts& texts, const PreviewCheck& check);
