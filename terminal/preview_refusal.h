#pragma once

#include "terminal/preview_terminal.h"
#include "texts/message.h"
#include "texts/texts.h"

// The line that refuses --preview for `check`'s reason (status 2): what it needs, and for a
// terminal too small the size it needs and the size it has. Nothing when `check` refuses nothing.
void append_preview_refusal(Message& line, const Texts& texts, const PreviewCheck& check);
